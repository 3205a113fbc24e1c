// Journeys against the program's real commands: the page drives the command bridge over a fresh
// archive, a small Codex folder written by the test and the test collection server on loopback.
// Skipped unless QM_COMMAND_BRIDGE and QM_COLLECTION_SERVER name the two programs (scripts/test.sh
// passes them from the Release build).
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');
const { startCommandBridge, startCollectionServer, connectPage } = require('./bridge');
const { writeSession } = require('./codex_home');

const fromEnv = (name) => (process.env[name] ? path.resolve(process.env[name]) : '');
const bridgeProgram = fromEnv('QM_COMMAND_BRIDGE');
const serverProgram = fromEnv('QM_COLLECTION_SERVER');
const missing = [bridgeProgram ? '' : 'QM_COMMAND_BRIDGE', serverProgram ? '' : 'QM_COLLECTION_SERVER'].filter(Boolean);
const skip = missing.length ? missing.join(' and ') + ' not set' : false;

const PROMPTS = {
  login: '把登录页的错误提示改成中文，并保留原来的错误码',
  markup: '请把 <b>标题</b> 改成 javascript:void(0) 以外的链接 🚀',
  retry: '给上传失败补一个重试测试，名字里的 é 要保留',
  old: '三天前的提示词，不在最近 48 小时里',
  other: '另一个项目里的提示词，不在追踪范围内',
};

let suite;
before(async () => { if (!skip) suite = await h.startSuite(); });
after(async () => { if (suite) await suite.close(); });

/**
 * A fresh journey: its own temporary folder with a Codex folder (two projects), the test server with
 * a key of its own, the bridge over a new archive, and a page connected to it. Everything it started
 * is ended when the test ends.
 */
async function startJourney(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-page-'));
  const folder = (...parts) => {
    const dir = path.join(root, ...parts);
    fs.mkdirSync(dir, { recursive: true });
    return fs.realpathSync(dir);
  };
  const projectDir = folder('work', 'quill-demo');
  const otherDir = folder('work', 'other-tool');
  const codexHome = folder('codex');
  writeSession(codexHome, { cwd: projectDir, startedHoursAgo: 5, prompts: [PROMPTS.login, PROMPTS.markup] });
  writeSession(codexHome, { cwd: projectDir, startedHoursAgo: 2, prompts: [PROMPTS.retry] });
  writeSession(codexHome, { cwd: projectDir, startedHoursAgo: 72, prompts: [PROMPTS.old] });
  writeSession(codexHome, { cwd: otherDir, startedHoursAgo: 3, prompts: [PROMPTS.other] });

  const j = { root, projectDir, codexHome, callsFile: path.join(root, 'calls.jsonl') };
  t.after(async () => {
    if (j.context) await j.context.close();
    const bridgeExit = j.bridge ? await j.bridge.close() : 0;
    const serverExit = j.server ? await j.server.close() : 0;
    fs.rmSync(root, { recursive: true, force: true });
    // Both end cleanly at the end of their input (a sanitizer build would report a fault here).
    assert.deepEqual({ bridgeExit, serverExit }, { bridgeExit: 0, serverExit: 0 });
  });
  j.server = await startCollectionServer(serverProgram, { collectorKey: 'qmk_page_' + crypto.randomUUID() });
  j.bridge = startCommandBridge(bridgeProgram, { dataDir: path.join(root, 'data'), codexHome,
    configHome: folder('config'), caFile: j.server.caFile, callsFile: j.callsFile,
    env: { HOME: folder('home'), XDG_DATA_HOME: folder('share'), XDG_RUNTIME_DIR: folder('run') } });
  const opened = await h.openPage(suite, { clock: false, before: (p) => connectPage(p, j.bridge) });
  Object.assign(j, opened);
  j.page.setDefaultTimeout(20000);
  return j;
}

/** The stand-in facilities' calls the bridge recorded. */
function recordedCalls(j) {
  if (!fs.existsSync(j.callsFile)) return [];
  return fs.readFileSync(j.callsFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

/** Tracks the test project (found by discovery) and points the settings at the test server. */
async function setUp(j, { key = j.server.collectorKey } = {}) {
  const { page } = j;
  await page.click('#open-settings');
  assert.equal(await page.inputValue('#codex-home'), j.codexHome);
  await page.click('#discover-projects');
  await h.waitText(page, '#project-hint', '发现 2 个项目。');
  await page.getByLabel('追踪项目：quill-demo', { exact: true }).check();
  await page.fill('#server-url', j.server.baseUrl);
  await page.fill('#collector-token', key);
  await h.shot(page, 'real-settings');
  await page.click('#settings-save');
  await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
}

const row = (page, text) => page.locator('.prompt-row', { hasText: text });

describe('real commands', { skip }, () => {
  it('sets up tracking, reads, excludes and restores, uploads and shows the history', async (t) => {
    const j = await startJourney(t);
    const { page } = j;
    await h.waitText(page, '#prompt-list', '从一个项目或对话开始');
    assert.equal(await h.isHidden(page, '#setup-banner'), false);

    await setUp(j);
    // Only the tracked project's prompts of the last 48 hours, each once although Codex logs it twice.
    await h.waitText(page, '#toast-message', '设置已保存，历史补扫完成，发现 3 条新提示词。');
    await h.waitText(page, '#list-count', '3 条提示词');
    assert.equal(await h.isHidden(page, '#setup-banner'), true);
    assert.equal(await h.text(page, '#schedule-state'), '每小时自动增量同步');
    // Newest first; the first row opens by itself.
    assert.deepEqual(await page.locator('.prompt-row .row-preview').allTextContents(),
      [PROMPTS.retry, PROMPTS.markup, PROMPTS.login]);
    await h.waitText(page, '.detail-content', PROMPTS.retry);
    assert.equal(await h.text(page, '.prompt-row .project-tag'), 'quill-demo');

    await row(page, PROMPTS.markup).locator('.row-open').click();
    await h.waitText(page, '.detail-content', PROMPTS.markup);
    assert.equal(await page.locator('#detail-panel b').count(), 0, 'markup in a prompt stays text');
    await h.shot(page, 'real-queue');

    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已排除 1 条提示词，后续扫描会记住这个决定。');
    await h.waitText(page, '#detail-panel .detail-foot', '恢复待上传');
    await h.waitText(page, '#summary-excluded', '1');
    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已恢复，上传前会重新查重。');
    await h.waitText(page, '#summary-pending', '3');

    // One prompt stays excluded, chosen in the list: the upload leaves it out.
    await row(page, PROMPTS.login).locator('.row-check').check();
    await page.click('#exclude-selected');
    await h.waitText(page, '#summary-pending', '2');
    await h.waitText(page, '#upload-label', '上传 2 条');
    await page.click('#upload-button');
    await h.waitText(page, '#toast-message', '已上传 2 条提示词到共享归档。');
    const stored = await j.server.value('prompts');
    assert.deepEqual(stored.map((p) => p.content).sort(), [PROMPTS.markup, PROMPTS.retry].sort());
    assert.ok(stored.every((p) => p.project === j.projectDir), JSON.stringify(stored));
    await h.waitText(page, '#upload-label', '暂无待上传');

    await page.click('#nav-history');
    await page.waitForSelector('.history-row');
    assert.equal(await page.locator('.history-row').count(), 1);
    assert.match(await h.text(page, '.history-row .history-status'), /已上传/);
    assert.equal(await h.text(page, '.history-row .history-count'), '2 条');
    await h.shot(page, 'real-history');

    // Saving with something tracked and a key turned the start-at-login entry on.
    assert.ok(recordedCalls(j).some((c) => c.facility === 'start_at_login' && c.call === 'enable'),
      JSON.stringify(recordedCalls(j)));
    assert.deepEqual(j.problems, []);
  });

  it('checks the connection, follows a withdrawal made on the server and opens the withdraw page', async (t) => {
    const j = await startJourney(t);
    const { page } = j;
    await setUp(j);
    await h.waitText(page, '#list-count', '3 条提示词');

    await page.click('#open-settings');
    await page.click('#check-server');
    // The status line takes its style once the list has been read again.
    await page.waitForSelector('#server-status.success');
    assert.equal(await h.text(page, '#server-status'), '服务端连接成功，已同步撤回状态；尚未上传正文');
    await page.click('#settings-cancel');

    await page.click('#upload-button');
    await h.waitText(page, '#toast-message', '已上传 3 条提示词到共享归档。');
    const login = (await j.server.value('prompts')).find((p) => p.content === PROMPTS.login);
    assert.ok(login);
    await j.server.value('withdraw', { id: login.id, fingerprint: login.fingerprint });

    // The next scan learns of the withdrawal.
    await page.click('#scan-button');
    await h.waitText(page, '#toast-message', '扫描完成，发现 0 条新提示词。');
    await h.waitText(page, '#count-withdrawn', '1');
    await page.click('#status-tabs [data-status="withdrawn"]');
    await h.waitText(page, '#list-count', '1 条提示词');
    await h.waitText(page, '.detail-content', PROMPTS.login);
    await h.waitText(page, '#detail-panel .detail-foot', '网站已撤回 · 本机保留 · 不再上传');
    await h.shot(page, 'real-withdrawn');

    await page.click('#status-tabs [data-status="uploaded"]');
    await h.waitText(page, '#list-count', '2 条提示词');
    await h.waitText(page, '#detail-panel .detail-foot', '撤回网站上的这条');
    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已打开网站，请登录本人账号并确认撤回。');
    const opened = recordedCalls(j).filter((c) => c.facility === 'link_opener').map((c) => c.url);
    assert.equal(opened.length, 1);
    assert.ok(opened[0].startsWith(j.server.baseUrl), opened[0]);
    assert.deepEqual(j.problems, []);
  });

  it('shows the server refusing a wrong key, and uploads once the key is mended', async (t) => {
    const j = await startJourney(t);
    const { page } = j;
    await setUp(j, { key: 'qmk_not_the_key' });
    const refused = '个人采集密钥无效、已重置或账号已停用，请更新本人密钥';
    // The prompts are collected all the same; the server steps of the scan report the refusal.
    await h.waitText(page, '#toast-message', '设置已保存，历史补扫完成，发现 3 条新提示词。');
    await h.waitText(page, '#error-message', '扫描提示：撤回状态尚未同步：' + refused);
    await h.shot(page, 'real-wrong-key');

    await page.click('#open-settings');
    await page.click('#check-server');
    await page.waitForSelector('#server-status.error');
    assert.equal(await h.text(page, '#server-status'), refused);
    await page.click('#settings-cancel');

    // A refused upload is an error, not a run.
    await page.click('#error-close');
    await page.click('#upload-button');
    await page.waitForFunction((text) => !document.getElementById('error-banner').hidden
      && document.getElementById('error-message').textContent === text, refused);
    await h.waitText(page, '#upload-label', '上传 3 条');
    assert.deepEqual(await j.server.value('prompts'), []);

    await page.click('#open-settings');
    assert.equal(await page.getAttribute('#collector-token', 'placeholder'), '已保存，留空保持不变');
    await page.fill('#collector-token', j.server.collectorKey);
    await page.click('#settings-save');
    await h.waitText(page, '#toast-message', '设置已保存，历史补扫完成，发现 0 条新提示词。');
    await page.click('#upload-button');
    await h.waitText(page, '#toast-message', '已上传 3 条提示词到共享归档。');
    assert.equal((await j.server.value('prompts')).length, 3);
    await page.click('#nav-history');
    await page.waitForSelector('.history-row');
    assert.equal(await page.locator('.history-row').count(), 1);
    assert.equal(await h.text(page, '.history-row .history-count'), '3 条');
    assert.deepEqual(j.problems, []);
  });
});
