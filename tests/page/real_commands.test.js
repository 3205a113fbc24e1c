// Journeys against the program's real commands through the command bridge. Skipped unless
// QM_COMMAND_BRIDGE names the bridge program; the upload step also needs QM_BRIDGE_SERVER_URL and
// QM_BRIDGE_SERVER_TOKEN (a loopback collection server the bridge's HTTPS client trusts).
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');
const { CommandBridge, connectPage } = require('./bridge');

const program = process.env.QM_COMMAND_BRIDGE;
const serverUrl = process.env.QM_BRIDGE_SERVER_URL;
const serverToken = process.env.QM_BRIDGE_SERVER_TOKEN;

/** A Codex data folder with one session in `cwd` holding one user prompt an hour old. */
function writeCodexHome(home, cwd, prompt) {
  const started = new Date(Date.now() - 2 * 3600000);
  const at = new Date(Date.now() - 3600000).toISOString();
  const id = crypto.randomUUID();
  const day = started.toISOString().slice(0, 10).split('-');
  const dir = path.join(home, 'sessions', ...day);
  fs.mkdirSync(dir, { recursive: true });
  const stamp = started.toISOString().slice(0, 19).replace(/:/g, '-');
  const lines = [
    { timestamp: started.toISOString(), type: 'session_meta',
      payload: { id, timestamp: started.toISOString(), cwd, originator: 'codex_cli_rs', cli_version: '0.47.0',
        source: 'cli' } },
    { timestamp: at, type: 'response_item',
      payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: prompt }] } },
  ];
  fs.writeFileSync(path.join(dir, 'rollout-' + stamp + '-' + id + '.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n')
    + '\n');
}

describe('real commands', () => {
  let suite;
  let bridge;
  let root;
  let projectDir;
  const prompt = '请把 <b>标题</b> 改成 javascript:void(0) 以外的链接 🚀';

  before(async () => {
    if (!program) return;
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-page-'));
    const dir = path.join(root, 'work', 'demo-project');
    fs.mkdirSync(dir, { recursive: true });
    projectDir = fs.realpathSync(dir);
    const codexHome = path.join(root, 'codex');
    writeCodexHome(codexHome, projectDir, prompt);
    bridge = new CommandBridge(program, { HOME: path.join(root, 'home'), CODEX_HOME: codexHome,
      QUILLMARSH_DATA_DIR: path.join(root, 'data'), XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_DATA_HOME: path.join(root, 'share'), XDG_RUNTIME_DIR: path.join(root, 'run') });
    suite = await h.startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
    if (bridge) await bridge.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('sets up tracking, scans, reads, excludes and restores, uploads and shows the history',
    { skip: program ? false : 'QM_COMMAND_BRIDGE is not set' }, async () => {
    const { page, problems } = await h.openPage(suite, { clock: false, before: (p) => connectPage(p, bridge) });
    page.setDefaultTimeout(20000);
    await h.waitText(page, '#prompt-list', '从一个项目或对话开始');
    assert.equal(await h.isHidden(page, '#setup-banner'), false);

    await page.click('#open-settings');
    await page.fill('#project-path', projectDir);
    await page.click('#add-project');
    if (serverUrl && serverToken) {
      await page.fill('#server-url', serverUrl);
      await page.fill('#collector-token', serverToken);
    }
    await page.click('#settings-save');
    await h.waitText(page, '#toast-message', '设置已保存，历史补扫完成，发现 1 条新提示词。');
    await h.waitText(page, '#list-count', '1 条提示词');
    await h.waitText(page, '.detail-content', prompt);
    assert.equal(await page.locator('.prompt-row .project-tag').textContent(), 'demo-project');

    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已排除 1 条提示词');
    await h.waitText(page, '#detail-panel', '恢复待上传');
    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#toast-message', '已恢复，上传前会重新查重。');
    await h.waitText(page, '#summary-pending', '1');

    if (serverUrl && serverToken) {
      await page.click('#upload-button');
      await h.waitText(page, '#toast-message', '已上传 1 条提示词到共享归档。');
      await page.click('#nav-history');
      await page.waitForSelector('.history-row');
      assert.match(await h.text(page, '.history-row'), /已上传/);
    } else {
      await page.click('#nav-history');
      await h.waitText(page, '#history-list', '还没有上传记录');
    }
    await h.shot(page, 'real-history');
    assert.deepEqual(problems, []);
  });
});
