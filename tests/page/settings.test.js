// The settings dialog and the keyboard against a scripted shell.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fake_shell');

let suite;
before(async () => { suite = await h.startSuite(); });
after(async () => { await suite.close(); });

async function ready(plan) {
  const opened = await h.openPage(suite, { init: f.installFakeShell, initArg: plan });
  opened.page.setDefaultTimeout(5000);
  await opened.page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'runtime_status'));
  return opened;
}
const lastCall = async (page, command) => (await f.fakeCalls(page, command)).at(-1);
const message = (page) => h.text(page, '#settings-message');

async function openSettings(page) {
  await page.click('#open-settings');
  await page.waitForFunction(() => document.getElementById('settings-dialog').open);
}

describe('settings dialog', () => {
  it('saves the working copy, then scans; a new key is sent and never shown', async () => {
    const saved = f.baseConfig({ projects: [f.project('beta'), f.project('alpha')], excluded_keywords: ['Test', 'ÄB', 'äb'] });
    const { page } = await ready(f.shellPlan({ config: f.baseConfig({ token_configured: false }),
      rules: { save_config: [{ ok: saved }] } }));
    await openSettings(page);
    assert.equal(await page.getAttribute('#collector-token', 'placeholder'), '从网站“我的账号”复制个人采集令牌');
    await page.fill('#excluded-keywords', 'Test\ntest\r\n  \nÄB\näb');
    await page.fill('#project-path', '/home/ada/code/beta///');
    await page.press('#project-path', 'Enter');
    assert.equal(await message(page), '项目已加入白名单，保存后生效。');
    await page.fill('#collector-token', '  secret-key  ');
    await h.shot(page, 'settings-dialog');
    await page.click('#settings-save');
    await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
    const sent = (await lastCall(page, 'save_config')).args.config;
    assert.deepEqual(sent.excluded_keywords, ['Test', 'ÄB', 'äb']);
    assert.deepEqual(sent.projects, [
      { path: '/home/ada/code/beta', name: 'beta', enabled: true, lookback_hours: 48 },
      { path: '/home/ada/code/alpha', name: 'alpha', enabled: true, lookback_hours: 48 }]);
    assert.equal(sent.collector_token, 'secret-key');
    assert.equal(sent.auto_upload, true);
    assert.equal(sent.start_at_login, true);
    assert.equal(sent.cli_path, 'lark-cli');
    assert.equal(sent.daily_time, '21:00');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'scan_prompts'));
    await h.waitText(page, '#toast-message', '设置已保存，历史补扫完成，发现 0 条新提示词。');
    assert.equal((await f.fakeCalls(page, 'check_update')).length, 0, 'same server: no update check');
    assert.equal(await page.inputValue('#collector-token'), '');
    await openSettings(page);
    assert.equal(await page.getAttribute('#collector-token', 'placeholder'), '已保存，留空保持不变');
    // A changed server address also starts an update check.
    await f.setRule(page, 'save_config', [{ ok: f.baseConfig({ server_url: 'https://other.example.org/' }) }]);
    await page.fill('#server-url', 'https://other.example.org/');
    await page.click('#settings-save');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'check_update'));
  });

  it('refuses what it must and saves what it may', async () => {
    const { page } = await ready(f.shellPlan());
    await openSettings(page);
    const fill = async (values) => {
      for (const [sel, value] of Object.entries(values)) await page.fill(sel, value);
    };
    const saves = async () => (await f.fakeCalls(page, 'save_config')).length;
    const refusals = [
      [{ '#codex-home': '  ' }, '请填写 Codex 数据目录。'],
      [{ '#codex-home': '/c', '#excluded-keywords': '🚀'.repeat(129) }, '每个关键词最多 128 个字符，请缩短后保存。'],
      [{ '#excluded-keywords': Array.from({ length: 201 }, (_, i) => 'k' + i).join('\n') }, '最多可设置 200 个不同的关键词。'],
    ];
    for (const [values, text] of refusals) {
      await fill(values);
      await page.click('#settings-save');
      assert.equal(await message(page), text);
      assert.match(await page.getAttribute('#settings-message', 'class'), /error/);
    }
    assert.equal(await saves(), 0);
    const addCases = [
      ['#project-path', '#add-project', 'C:\\', '请填写完整项目路径，例如 /Users/me/Project 或 C:\\Project。'],
      ['#project-path', '#add-project', 'relative/path', '请填写完整项目路径，例如 /Users/me/Project 或 C:\\Project。'],
      ['#conversation-id', '#add-conversation', 'https://x/y', '请粘贴对话 ID，不要填写分享链接、空格或路径。'],
    ];
    await page.click('#tab-conversations');
    for (const [field, button, value, text] of addCases) {
      if (field === '#project-path') await page.click('#tab-projects');
      else await page.click('#tab-conversations');
      await page.fill(field, value);
      await page.click(button);
      assert.equal(await message(page), text, value);
    }
    await page.click('#tab-projects');
    await page.fill('#project-path', '/');
    await page.click('#add-project');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'project-path');
    // An empty custom look-back refuses the save while the project is enabled, and is sent as 48 when not.
    await page.fill('#excluded-keywords', '🚀'.repeat(128));
    await page.selectOption('#project-picker select', 'custom');
    assert.equal(await page.inputValue('#project-picker .custom-hours'), '48');
    await page.fill('#project-picker .custom-hours', '');
    assert.match(await page.getAttribute('#project-picker .custom-hours', 'class'), /invalid/);
    await page.click('#settings-save');
    assert.equal(await message(page), '“alpha”的自定义小时数须为 1–4294967295 的整数，或选择全部历史。');
    await page.uncheck('#project-picker input[type="checkbox"]');
    assert.equal(await page.locator('#project-picker .custom-hours').isDisabled(), true);
    assert.equal(await h.text(page, '#project-tab-count'), '0');
    await page.click('#settings-save');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'save_config'));
    const sent = (await lastCall(page, 'save_config')).args.config;
    assert.deepEqual(sent.projects, [{ path: '/home/ada/code/alpha', name: 'alpha', enabled: false, lookback_hours: 48 }]);
    assert.deepEqual(sent.excluded_keywords, ['🚀'.repeat(128)]);
    assert.equal(sent.auto_upload, false);
  });

  it('discovers without duplicates and orders conversations by update time', async () => {
    const found = [{ path: '/home/ada/code/alpha', name: 'alpha', enabled: false, lookback_hours: 48 },
      { path: '/home/ada/code/gamma', name: 'gamma', enabled: false, lookback_hours: 48 }];
    const conversations = [
      { session_id: 'old', title: '旧对话', project: '/home/ada/code/alpha', updated_at: '2026-01-01T00:00:00.000Z' },
      { session_id: 'new', title: '', project: '', updated_at: '2026-10-01T00:00:00.000Z' }];
    const { page } = await ready(f.shellPlan({ config: f.baseConfig({ conversations: [
      { session_id: 'new', title: '手动标题', enabled: true, lookback_hours: null }] }),
    rules: { discover_projects: [{ ok: found }], discover_conversations: [{ ok: conversations }] } }));
    await openSettings(page);
    for (let i = 0; i < 2; i += 1) {
      await page.click('#discover-projects');
      await h.waitText(page, '#project-hint', '发现 2 个项目。勾选允许同步的项目，再保存设置。');
    }
    assert.equal(await page.locator('#project-picker .picker-row').count(), 2);
    await page.click('#tab-conversations');
    await page.fill('#conversation-id', 'manual_id-1');
    await page.click('#add-conversation');
    assert.equal(await message(page), '对话已加入追踪，保存后将按所选范围补扫。');
    await page.click('#discover-conversations');
    await h.waitText(page, '#conversation-hint', '发现 2 个对话。搜索覆盖全部候选，每页显示最多 100 个。');
    const names = await page.locator('#conversation-picker .picker-text strong').allTextContents();
    assert.deepEqual(names, ['手动标题', '旧对话', '对话 manual_id-1']);
    assert.equal(await h.text(page, '#conversation-tab-count'), '2');
    await page.fill('#codex-home', '/elsewhere');
    await page.click('#discover-conversations');
    assert.equal(await h.text(page, '#conversation-hint'), '请先保存新的 Codex 目录，再发现对话。');
  });

  it('checks the connection only for saved values', async () => {
    const { page } = await ready(f.shellPlan());
    await openSettings(page);
    await page.fill('#collector-token', 'typed');
    await page.click('#check-server');
    assert.equal(await h.text(page, '#server-status'), '请先保存新的服务地址或令牌，再检查连接。');
    await page.fill('#collector-token', '');
    await page.click('#check-server');
    await page.waitForFunction(() => document.getElementById('server-status').classList.contains('success'));
    assert.equal(await h.text(page, '#server-status'), '服务端连接成功，已同步撤回状态；尚未上传正文');
    await f.setRule(page, 'check_server', [{ error: '个人采集令牌无效' }]);
    await page.click('#check-server');
    await page.waitForFunction(() => document.getElementById('server-status').classList.contains('error'));
    assert.equal(await h.text(page, '#server-status'), '个人采集令牌无效');
  });

  it('refuses Escape while a save runs and shows a refused save in the message line', async () => {
    const { page } = await ready(f.shellPlan({ rules: { save_config: [{ defer: true }] } }));
    await openSettings(page);
    await page.click('#settings-save');
    await h.waitText(page, '#settings-message', '正在保存…');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.click('#settings-cancel');
    assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);
    await f.settle(page, 'save_config', { error: '更换服务端网址后，请重新填写本人的采集密钥；旧设置未更改' });
    await h.waitText(page, '#settings-message', '更换服务端网址后，请重新填写本人的采集密钥；旧设置未更改');
    assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
  });

  it('update actions taken while the settings dialog is open', async () => {
    const { page } = await ready(f.shellPlan({ rules: { update_status: [{ ok: f.updateStatus({ state: 'available',
      latest_version: '1.0.0', can_install: true }) }] } }));
    await openSettings(page);
    // The sidebar entry lies under the modal; open the update dialog on top of it.
    await page.evaluate(() => document.getElementById('open-updates').dispatchEvent(new MouseEvent('click')));
    await page.waitForFunction(() => !document.getElementById('install-update').disabled);
    await page.click('#install-update');
    await h.waitText(page, '#update-error', '请先保存或取消设置，再安装并重启。');
    assert.equal((await f.fakeCalls(page, 'install_update')).length, 0);
    await page.click('#update-auto-install');
    await h.waitText(page, '#toast-message', '已关闭自动安装，仍会每天检查更新');
    assert.deepEqual((await lastCall(page, 'set_auto_install_updates')).args, { enabled: false });
    await page.click('#update-close');
    await page.click('#settings-save');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'save_config'));
    assert.equal((await lastCall(page, 'save_config')).args.config.auto_install_updates, false);
  });
});

describe('keyboard', () => {
  it('"/" focuses the search outside fields and types inside; Ctrl+, opens the settings', async () => {
    const { page } = await ready(f.shellPlan());
    await page.locator('body').click({ position: { x: 600, y: 30 } });
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    assert.equal(await page.inputValue('#search-input'), '');
    await page.keyboard.press('/');
    assert.equal(await page.inputValue('#search-input'), '/');
    assert.equal(await h.text(page, '#settings-shortcut'), 'Ctrl ,');
    await page.keyboard.press('Control+,');
    await page.waitForFunction(() => document.getElementById('settings-dialog').open);
  });

  it('after excluding or restoring, the focus goes to the next row, or to the list when none is left', async () => {
    const [a, b, c] = [f.item({ preview: '甲' }), f.item({ preview: '乙' }), f.item({ preview: '丙' })];
    const gone = f.item({ preview: '丁', status: 'excluded' });
    const cases = [
      { why: 'excluding the shown prompt keeps it listed', items: [a, b, c], act: '#detail-panel .detail-foot button',
        after: [{ ...a, status: 'excluded' }, b, c], focus: b.id },
      { why: 'restoring the shown prompt drops it from its tab', items: [gone, a], act: '#detail-panel .detail-foot button',
        after: [a], focus: a.id, detail: gone },
      { why: 'excluding the selected two', items: [a, b, c], select: [0, 1], act: '#exclude-selected', after: [c],
        focus: c.id },
      { why: 'excluding the last ones', items: [b, c], select: [0, 1], act: '#exclude-selected', after: [], focus: null },
    ];
    for (const k of cases) {
      const { page, context } = await ready(f.shellPlan({ items: k.items,
        rules: { prompt_detail_page: [{ ok: f.detailOf(k.detail || k.items[0]) }] } }));
      await page.waitForSelector('#detail-panel .detail-foot button');
      for (const at of k.select || []) await page.locator('.row-check').nth(at).check();
      await f.setRule(page, 'list_prompts', [{ ok: f.listPage(k.after) }]);
      await page.focus(k.act);
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => window.__fake.calls.filter((x) => x.command === 'list_prompts').length === n, 2);
      await h.settle(page, 5);
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        const row = el && el.closest('.prompt-row');
        return row ? row.getAttribute('data-id') : el && el.id;
      });
      assert.equal(focused, k.focus || 'prompt-list', k.why);
      await context.close();
    }
  });

  it('names each automatic-installation switch by its label and describes it by its note', async () => {
    const { page } = await ready(f.shellPlan());
    await openSettings(page);
    const cases = [['自动安装软件更新', '每天检查并提醒；开启后自动下载，待采集和上传结束后安装并重启。关闭仅停止自动安装。'],
      ['自动安装更新', '每天检查，空闲时安装；可随时关闭自动安装。']];
    for (const [name, note] of cases) {
      const sw = page.getByRole('switch', { name, exact: true, includeHidden: true });
      assert.equal(await sw.count(), 1, name);
      const described = await sw.evaluate((el) => (el.getAttribute('aria-describedby') || '').split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent).join(' '));
      assert.equal(described, note, name);
    }
  });

  it('moves through the status tabs with the arrows, Home and End', async () => {
    const { page } = await ready(f.shellPlan());
    await page.focus('[role="tab"][data-status=""]');
    const keys = [['ArrowLeft', 'uncertain'], ['ArrowRight', ''], ['ArrowRight', 'pending'], ['End', 'uncertain'],
      ['Home', '']];
    for (const [key, status] of keys) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-status')), status, key);
      assert.equal(await page.getAttribute(`[role="tab"][data-status="${status}"]`, 'aria-selected'), 'true');
    }
    const statuses = (await f.fakeCalls(page, 'list_prompts')).slice(1).map((c) => c.args.query.status);
    assert.deepEqual(statuses, ['uncertain', '', 'pending', 'uncertain', '']);
  });
});
