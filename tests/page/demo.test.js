// Demo journeys: the page outside the program, with and without ?demo=1.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let suite;
before(async () => { suite = await h.startSuite(); });
after(async () => { await suite.close(); });

async function demo(options = {}) {
  const opened = await h.openPage(suite, { query: '?demo=1', ...options });
  opened.page.setDefaultTimeout(5000);
  await h.waitText(opened.page, '#list-count', '条提示词');
  await opened.page.waitForSelector('.detail-content');
  return opened;
}
const rowIds = (page) => page.locator('.prompt-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-id')));

describe('demo mode', () => {
  it('without a shell and without ?demo=1 every command fails with the no-shell text', async () => {
    const { page } = await h.openPage(suite);
    const text = '请从 Quillmarsh 桌面应用打开此页面。本地网页仅支持演示预览。';
    await h.waitText(page, '#prompt-list', '请通过桌面应用打开');
    assert.equal(await h.text(page, '#error-message'), text);
    assert.match(await h.text(page, '#prompt-list'), new RegExp(text));
    assert.equal(await h.isHidden(page, '#demo-banner'), true);
    await page.click('#open-settings');
    await h.waitText(page, '#toast-message', '配置尚未读取，请重新打开应用。');
  });

  it('opens from file:// as a demo preview', async () => {
    const context = await suite.browser.newContext({ viewport: h.VIEWPORT, locale: 'zh-CN', timezoneId: h.TIMEZONE });
    const page = await context.newPage();
    await page.goto('file://' + path.join(h.UI, 'index.html') + '?demo=1');
    await h.waitText(page, '#list-count', '30 条提示词');
    assert.equal(await h.isHidden(page, '#demo-banner'), false);
    await context.close();
  });

  it('shows the demo data: the 36-hour window hides one copper-app sample, the overlapping conversation admits another',
    async () => {
      const { page, problems } = await demo();
      assert.equal(await h.isHidden(page, '#demo-banner'), false);
      assert.equal(await h.text(page, '#list-count'), '30 条提示词');
      assert.equal(await h.text(page, '#summary-pending'), '16');
      await h.shot(page, 'main');
      // The first row opens by itself.
      assert.equal(await h.text(page, '.detail-content'), '只修改当前选中的这个按钮即可');
      await page.selectOption('#scope-filter', 'project:/Projects/copper-app');
      await h.waitText(page, '#scope-badge-text', '规则：初次回溯 36 小时');
      await page.waitForFunction(() => document.querySelectorAll('.prompt-row').length === 9);
      const ids = await rowIds(page);
      assert.ok(ids.includes('demo-extra-3'), 'the 72-hour conversation prompt is shown');
      assert.ok(!ids.includes('demo-prompt-23'), 'the copper-app sample older than 36 hours is hidden');
      assert.ok(ids.includes('demo-prompt-22'));
      // Sample 0: the project name equals the long title, so the path's last part labels it.
      await page.selectOption('#scope-filter', '');
      await page.waitForFunction(() => document.querySelectorAll('.prompt-row').length === 30);
      assert.equal(await page.locator('.prompt-row[data-id="demo-prompt-0"] .project-tag').textContent(), 'notebook-studio');
      assert.deepEqual(problems, []);
    });

  it('pages sample 1 into two content pages; the second ends with the rocket', async () => {
    const { page } = await demo();
    await page.click('.prompt-row[data-id="demo-prompt-1"] .row-open');
    await h.waitText(page, '.detail-pager', '第 1 / 2 页');
    assert.match(await h.text(page, '.detail-meta'), /全文 80,009 字符/);
    await page.click('#detail-next');
    await h.waitText(page, '.detail-pager', '第 2 / 2 页');
    const content = await h.text(page, '.detail-content');
    assert.ok(content.endsWith('分页演示结束标记🚀'));
    assert.equal(Array.from(content).length, 80009 - 65536);
  });

  it('uploads every visible pending prompt without touching a server', async () => {
    const { page } = await demo();
    assert.equal(await h.text(page, '#upload-label'), '上传 16 条');
    await page.click('#upload-button');
    await h.waitText(page, '#toast-message', '演示完成，16 条已标记为上传；未访问服务端。');
    await h.waitText(page, '#summary-pending', '0');
    assert.equal(await h.text(page, '#upload-label'), '暂无待上传');
    await page.click('#nav-history');
    await h.waitText(page, '#history-list', '演示上传完成，未访问服务端或任何网络。');
    const rows = page.locator('.history-row');
    assert.equal(await rows.count(), 3);
    assert.match(await rows.first().textContent(), /16 条/);
    assert.equal(await h.text(page, '#page-title'), '上传记录');
    await h.shot(page, 'history');
  });

  it('excludes and restores through the detail panel and the bulk action', async () => {
    const { page } = await demo();
    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已排除 1 条提示词，后续扫描会记住这个决定。');
    await h.waitText(page, '#summary-pending', '15');
    await page.click('[role="tab"][data-status="excluded"]');
    await page.waitForFunction(() => document.querySelectorAll('.prompt-row').length === 5);
    assert.equal(await page.locator('#select-all').isDisabled(), true);
    await page.click('.prompt-row[data-id="demo-prompt-0"] .row-open');
    await h.waitText(page, '#detail-panel', '恢复待上传');
    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已恢复，上传前会重新查重。');
    await page.click('[role="tab"][data-status="pending"]');
    await page.waitForFunction(() => document.querySelectorAll('.prompt-row').length === 16);
    await page.check('#select-all');
    assert.equal(await h.text(page, '#selected-count'), '已选 16 条');
    assert.equal(await h.isHidden(page, '#sort-note'), true);
    await page.locator('.row-check').first().uncheck();
    assert.equal(await page.locator('#select-all').evaluate((el) => el.indeterminate), true);
    await page.click('#exclude-selected');
    await h.waitText(page, '#toast-message', '已排除 15 条提示词');
    await h.waitText(page, '#summary-pending', '1');
  });

  it('settings, discovery and the update dialog answer from the demo store', async () => {
    const { page } = await demo();
    await page.click('#open-settings');
    await h.waitText(page, '#project-tab-count', '3');
    await h.shot(page, 'settings');
    await page.click('#discover-projects');
    await h.waitText(page, '#project-hint', '发现 4 个项目。');
    await page.click('#tab-conversations');
    await page.click('#discover-conversations');
    await h.waitText(page, '#conversation-hint', '发现 ');
    assert.match(await h.text(page, '#conversation-picker-foot'), /· 第 1 \/ 2 页/);
    await page.fill('#conversation-search', '历史研究笔记 12');
    await h.waitText(page, '#conversation-picker-foot', '共 1 个对话');
    await page.click('#check-server');
    await h.waitText(page, '#server-status', '演示连接正常（未访问真实服务端）。');
    await page.fill('#excluded-keywords', 'CITY');
    await page.click('#settings-save');
    await h.waitText(page, '#toast-message', '设置已保存，历史补扫完成，发现 0 条新提示词。');
    await page.click('#open-updates');
    await h.waitText(page, '#update-heading', '发现新版本');
    assert.equal(await h.text(page, '#update-notes'), '改进更新检查与下载状态提示。\n保留本机追踪范围、排除记录和上传预览。');
    await h.shot(page, 'update');
    await page.click('#install-update');
    await h.waitText(page, '#update-error', '演示预览不会下载、安装或重启应用。');
    await page.click('#update-close');
    await page.click('#open-document');
    await h.waitText(page, '#toast-message', '演示模式不会打开或访问真实网站。');
  });

  it('hides controls at the narrow breakpoints', async () => {
    const widths = [[1100, ['#open-document', '.key-hint', '.range-line'], 'narrow-1100'],
      [840, ['#window-badge', '#settings-shortcut', '.detail-hint'], 'narrow-840']];
    for (const [width, gone, name] of widths) {
      const { page, context } = await demo({ viewport: { width, height: 700 } });
      for (const sel of gone) assert.equal(await h.isHidden(page, sel), true, width + ' ' + sel);
      await h.shot(page, name);
      await context.close();
    }
  });
});

describe('page files', () => {
  const read = (name) => fs.readFileSync(path.join(h.UI, name), 'utf8');

  it('carries the program\'s policy text, one deferred classic script and no inline style', () => {
    const html = read('index.html');
    const policy = fs.readFileSync(path.join(h.ROOT, 'src', 'desktop', 'content_security_policy.txt'), 'utf8').trim();
    const meta = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
    assert.ok(meta, 'the policy element');
    assert.equal(meta[1], policy);
    assert.deepEqual(html.match(/<script[^>]*>/g), ['<script src="app.js" defer>']);
    assert.doesNotMatch(html, /\sstyle=|<style|\son[a-z]+=/i);
    assert.doesNotMatch(read('app.js'), /innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
  });
});
