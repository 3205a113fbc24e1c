// The page against a scripted shell: polling, stale answers, precedence, injection, size and errors.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const f = require('./fake_shell');

let suite;
before(async () => { suite = await h.startSuite(); });
after(async () => { await suite.close(); });

async function open(plan, options = {}) {
  const opened = await h.openPage(suite, { init: f.installFakeShell, initArg: plan, ...options });
  opened.page.setDefaultTimeout(5000);
  return opened;
}

/** Opens the page and waits until the start has finished (list read, first runtime poll). */
async function ready(plan, options = {}) {
  const opened = await open(plan, options);
  await waitCalls(opened.page, 'runtime_status', 1);
  await h.settle(opened.page);
  return opened;
}

async function waitCalls(page, command, n) {
  await page.waitForFunction(([c, k]) => window.__fake.calls.filter((x) => x.command === c).length >= k, [command, n]);
}
const count = async (page, command) => (await f.fakeCalls(page, command)).length;

/** Opens the update dialog with its status read held back, then runs a check that finds 1.0.0. */
async function checkWhileStatusHeld(page) {
  await f.setRule(page, 'update_status', [{ defer: true }]);
  await f.setRule(page, 'check_update', [{ ok: f.updateStatus({ state: 'available', latest_version: '1.0.0',
    can_install: true }) }]);
  await page.click('#open-updates');
  await waitCalls(page, 'update_status', 2);
  await page.click('#check-updates');
  await h.waitText(page, '#update-heading', '发现新版本');
}

/** Advances the page's clock and lets the work it started finish. */
async function advance(page, ms) {
  await page.clock.runFor(ms);
  await h.settle(page, 5);
}

describe('start and shell', () => {
  it('uses the shell and shows no demo banner even with ?demo=1', async () => {
    const { page, problems } = await ready(f.shellPlan(), { query: '?demo=1' });
    assert.equal(await h.isHidden(page, '#demo-banner'), true);
    assert.equal(await h.text(page, '#list-count'), '2 条提示词');
    assert.deepEqual((await f.fakeCalls(page)).slice(0, 3).map((c) => c.command).sort(),
      ['get_config', 'list_prompts', 'update_status']);
    assert.deepEqual((await f.fakeCalls(page, 'list_prompts'))[0].args,
      { query: { project: '', session_id: '', status: '', search: '', page: 1 } });
    assert.deepEqual(problems, []);
  });

  it('a refused get_config shows its text, leaves no runtime interval, and the update poll goes on', async () => {
    const plan = f.shellPlan({ rules: { get_config: [{ error: '本地配置格式无效' }],
      update_status: [{ ok: f.updateStatus({ state: 'idle' }) }] } });
    const { page } = await open(plan);
    await h.waitText(page, '#prompt-list', '请通过桌面应用打开');
    assert.equal(await h.text(page, '#error-message'), '本地配置格式无效');
    assert.match(await h.text(page, '#prompt-list'), /本地配置格式无效/);
    assert.equal(await h.text(page, '#runtime-message'), '未连接到本机应用');
    assert.equal(await h.text(page, '#list-count'), '本机连接未就绪');
    const updates = await count(page, 'update_status');
    await advance(page, 61000);
    assert.equal(await count(page, 'runtime_status'), 0);
    assert.ok(await count(page, 'update_status') > updates + 3);
    await h.setVisibility(page, 'hidden');
    await h.setVisibility(page, 'visible');
    await waitCalls(page, 'runtime_status', 1);
    await advance(page, 30000);
    await waitCalls(page, 'runtime_status', 2);
  });
});

describe('polling', () => {
  it('reloads the list only when background work ended or the last scan changed, never on the first poll', async () => {
    const scanAt = (t, busy = false) => ({ ok: { busy, last_scan: t, next_upload: null, message: '' } });
    // First poll answers null (a fresh archive): remembered, no reload.
    const plan = f.shellPlan({ rules: { runtime_status: [scanAt(null)] } });
    const { page } = await ready(plan);
    assert.equal(await count(page, 'list_prompts'), 1, 'the first poll never reloads');
    const cases = [
      { answer: scanAt('2026-10-19T05:59:00.000Z'), reload: true, why: 'first scan after a null' },
      { answer: scanAt('2026-10-19T05:59:00.000Z'), reload: false, why: 'same scan time' },
      { answer: scanAt('2026-10-19T05:59:00.000Z', true), reload: false, why: 'background busy' },
      { answer: scanAt('2026-10-19T05:59:00.000Z'), reload: true, why: 'background work ended' },
    ];
    for (const c of cases) {
      await f.setRule(page, 'runtime_status', [c.answer]);
      const before = await count(page, 'list_prompts');
      const polls = await count(page, 'runtime_status');
      await advance(page, 30000);
      await waitCalls(page, 'runtime_status', polls + 1);
      await h.settle(page, 5);
      assert.equal(await count(page, 'list_prompts'), before + (c.reload ? 1 : 0), c.why);
    }
    // While the page's own scan runs, a changed scan time does not reload.
    await f.setRule(page, 'scan_prompts', [{ defer: true }]);
    await page.click('#scan-button');
    await f.setRule(page, 'runtime_status', [scanAt('2026-10-19T06:00:30.000Z')]);
    const before = await count(page, 'list_prompts');
    await advance(page, 30000);
    assert.equal(await count(page, 'list_prompts'), before);
    assert.equal(await h.text(page, '#runtime-message'), '正在按各自范围扫描项目与对话，历史回填可能需要一些时间…');
  });

  it('polls nothing while hidden and polls both at once when visible again', async () => {
    const { page } = await ready(f.shellPlan());
    await h.setVisibility(page, 'hidden');
    const runtime = await count(page, 'runtime_status');
    const update = await count(page, 'update_status');
    await advance(page, 95000);
    assert.equal(await count(page, 'runtime_status'), runtime);
    assert.equal(await count(page, 'update_status'), update);
    await h.setVisibility(page, 'visible');
    await waitCalls(page, 'runtime_status', runtime + 1);
    await waitCalls(page, 'update_status', update + 1);
  });

  it('writes the status bar from the runtime answer', async () => {
    const { page } = await ready(f.shellPlan());
    const cases = [
      [{ busy: false, message: '' }, '后台就绪，预览保存在本机', 'on'],
      [{ busy: true, message: '' }, '正在后台处理…', 'busy'],
      [{ busy: false, message: '扫描完成：3 个文件' }, '扫描完成：3 个文件', 'on'],
    ];
    for (const [answer, shown, look] of cases) {
      await f.setRule(page, 'runtime_status', [{ ok: { last_scan: null, next_upload: null, ...answer } }]);
      await advance(page, 30000);
      await h.waitText(page, '#runtime-message', shown);
      assert.equal(await page.locator('#runtime-dot').getAttribute('class'), 'dot ' + look);
    }
    assert.equal(await h.text(page, '#last-scan'), '尚未扫描');
    await f.setRule(page, 'runtime_status', [{ error: '数据库已锁定' }]);
    await advance(page, 30000);
    await h.waitText(page, '#runtime-message', '无法读取后台状态');
  });
});

describe('stale answers', () => {
  it('uses only the latest list answer', async () => {
    const { page } = await ready(f.shellPlan());
    await f.setRule(page, 'list_prompts', [{ defer: true }]);
    await page.click('[role="tab"][data-status="pending"]');
    await page.click('[role="tab"][data-status="excluded"]');
    await waitCalls(page, 'list_prompts', 3);
    const newer = f.listPage([f.item({ preview: '较新的答复', status: 'excluded' })]);
    const older = f.listPage([f.item({ preview: '过时的答复' })]);
    // Settle the second read first, then the first one late.
    await page.evaluate(([a]) => {
      const calls = window.__fake.pending.filter((p) => p.command === 'list_prompts');
      calls[1].resolve(a);
    }, [newer]);
    await f.settle(page, 'list_prompts', { ok: older });
    await h.settle(page, 5);
    const list = await h.text(page, '#prompt-list');
    assert.match(list, /较新的答复/);
    assert.doesNotMatch(list, /过时的答复/);
  });

  it('of three quick choices reads the first (dropped), skips the second and shows the third', async () => {
    const items = [f.item({ preview: '第一条' }), f.item({ preview: '第二条' }), f.item({ preview: '第三条' })];
    const { page } = await ready(f.shellPlan({ items }));
    await h.waitText(page, '.detail-content', '第一条');
    await f.setRule(page, 'prompt_detail_page', [{ defer: true }]);
    const rows = page.locator('.row-open');
    await rows.nth(1).click();
    await rows.nth(2).click();
    await rows.nth(0).click();
    await f.settle(page, 'prompt_detail_page', { ok: f.detailOf(items[1]) });
    await page.waitForFunction(() => window.__fake.pending.length === 1);
    await f.settle(page, 'prompt_detail_page', { ok: f.detailOf(items[0], { content: '第一条（最新选择）' }) });
    await h.waitText(page, '.detail-content', '第一条（最新选择）');
    const reads = (await f.fakeCalls(page, 'prompt_detail_page')).map((c) => c.args.id);
    assert.deepEqual(reads, [items[0].id, items[1].id, items[0].id]);
    assert.equal(await page.locator('.prompt-row.selected').count(), 1);
  });

  it('drops an update status requested before an update check', async () => {
    const { page } = await ready(f.shellPlan());
    await checkWhileStatusHeld(page);
    await f.settle(page, 'update_status', { ok: f.updateStatus({ state: 'failed', error_kind: 'network' }) });
    await h.settle(page, 5);
    assert.equal(await h.text(page, '#update-heading'), '发现新版本');
  });
});

describe('late answers', () => {
  // Each case sends a read, then a newer one that is answered, and only then refuses the older read.
  const cases = [
    { command: 'list_prompts', where: '#prompt-list', shown: '较新的列表', run: async (page) => {
      await f.setRule(page, 'list_prompts', [{ defer: true }]);
      await page.click('[role="tab"][data-status="pending"]');
      await page.click('[role="tab"][data-status="excluded"]');
      await waitCalls(page, 'list_prompts', 3);
      await page.evaluate((answer) => window.__fake.pending.filter((p) => p.command === 'list_prompts')[1]
        .resolve(answer), f.listPage([f.item({ preview: '较新的列表', status: 'excluded' })]));
      await h.waitText(page, '#prompt-list', '较新的列表');
    } },
    { command: 'prompt_detail_page', where: '#detail-panel', shown: '较新的正文', run: async (page) => {
      // Detail reads never overlap: the newer one goes out once the older has ended.
      await f.setRule(page, 'prompt_detail_page', [{ defer: true }]);
      await page.locator('.row-open').nth(2).click();
      await waitCalls(page, 'prompt_detail_page', 2);
      await page.locator('.row-open').nth(1).click();
    }, finish: async (page, items) => {
      await waitCalls(page, 'prompt_detail_page', 3);
      await f.settle(page, 'prompt_detail_page', { ok: f.detailOf(items[1], { content: '较新的正文' }) });
    } },
    { command: 'update_status', where: '#update-dialog', shown: '发现新版本', run: checkWhileStatusHeld },
  ];
  for (const c of cases) {
    it('drops a refusal of ' + c.command + ' that comes after a newer read', async () => {
      const items = [f.item({ preview: '第一条' }), f.item({ preview: '第二条' }), f.item({ preview: '第三条' })];
      const { page } = await ready(f.shellPlan({ items }));
      await h.waitText(page, '.detail-content', '第一条');
      await c.run(page);
      await f.settle(page, c.command, { error: '过时的失败' });
      for (const step of [() => h.settle(page, 5), async () => {
        if (c.finish) await c.finish(page, items);
        await h.waitText(page, c.where, c.shown);
      }]) {
        await step();
        assert.doesNotMatch(await h.text(page, c.where), /过时的失败|正文未能读取|未能读取提示词/);
        assert.equal(await h.isHidden(page, '#error-banner'), true);
        assert.equal(await h.isHidden(page, '#update-error'), true);
      }
    });
  }

  // A check still running for the old server when a save switches servers tells nothing about the new one:
  // its answer or refusal is dropped and the new server is checked once it has ended, unless the new
  // server's status already shows a check under way.
  const oldAnswer = { ok: f.updateStatus({ state: 'available', latest_version: '1.5.0', can_install: true,
    message: '旧服务端的新版本' }) };
  const oldRefusal = { error: '旧服务端检查失败' };
  const newChecking = f.updateStatus({ state: 'checking', latest_version: null, message: '正在检查新服务端' });
  const switches = [
    { why: 'drops an answer of the old server\'s check, then checks the new server', old: oldAnswer, checks: 2 },
    { why: 'drops a refusal of the old server\'s check, then checks the new server', old: oldRefusal, checks: 2 },
    { why: 'drops a refusal of the old server\'s check while the new server is being checked', old: oldRefusal,
      polled: true, checks: 1 },
  ];
  for (const c of switches) {
    it(c.why, async () => {
      const { page } = await ready(f.shellPlan({ rules: {
        check_update: [{ defer: true }],
        save_config: [{ ok: f.baseConfig({ server_url: 'https://other.example.org/' }) }] } }));
      await page.click('#open-updates');
      await page.click('#check-updates');
      await waitCalls(page, 'check_update', 1);
      await page.click('#update-close');
      await page.click('#open-settings');
      await page.fill('#server-url', 'https://other.example.org/');
      await page.click('#settings-save');
      await waitCalls(page, 'scan_prompts', 1);
      if (c.polled) {
        // The runtime poll reads the update status too.
        await f.setRule(page, 'update_status', [{ ok: newChecking }]);
        await advance(page, 30000);
        await h.waitText(page, '#update-message', '正在检查新服务端');
      }
      await f.settle(page, 'check_update', c.old);
      if (c.checks === 2) await waitCalls(page, 'check_update', 2);
      const oldShown = async () => {
        assert.equal(await h.isHidden(page, '#update-error'), true);
        assert.equal(await h.isHidden(page, '#upgrade-banner'), true);
        assert.doesNotMatch(await h.text(page, '#update-nav-version'), /有新版本/);
        assert.doesNotMatch(await h.text(page, '#update-message'), /旧服务端/);
      };
      await h.settle(page, 5);
      await oldShown();
      if (c.checks === 2) await f.settle(page, 'check_update', { ok: newChecking });
      await h.waitText(page, '#update-message', '正在检查新服务端');
      assert.equal(await h.text(page, '#update-heading'), '正在检查更新');
      await oldShown();
      assert.equal(await count(page, 'check_update'), c.checks);
    });
  }
});

describe('precedence', () => {
  const cases = [
    { why: 'installing wins', update: { state: 'installing', update_required: true }, busy: true, label: '正在更新…' },
    { why: 'required next', update: { state: 'available', update_required: true, minimum_version: '1.0.0' }, busy: true,
      label: '升级后可上传' },
    { why: 'background job', update: {}, busy: true, label: '正在处理…' },
    { why: 'pending', update: {}, busy: false, label: '上传 2 条', enabled: true },
  ];
  for (const c of cases) {
    it('upload button: ' + c.why, async () => {
      const plan = f.shellPlan({ rules: {
        update_status: [{ ok: f.updateStatus(c.update) }],
        runtime_status: [{ ok: { busy: c.busy, last_scan: null, next_upload: null, message: '' } }],
      } });
      const { page } = await ready(plan);
      await h.waitText(page, '#upload-label', c.label);
      assert.equal(await page.locator('#upload-button').isDisabled(), !c.enabled);
    });
  }

  it('the empty list names the first matching case', async () => {
    const untracked = await ready(f.shellPlan({ items: [], config: f.baseConfig({ projects: [f.project('alpha', false)] }) }));
    await h.waitText(untracked.page, '#prompt-list', '从一个项目或对话开始');
    assert.equal(await h.text(untracked.page, '#upload-label'), '暂无待上传');
    assert.equal(await h.isHidden(untracked.page, '#setup-banner'), false);
    assert.equal(await h.text(untracked.page, '#setup-message'), '选择要追踪的项目，或只选择一个对话。每项可独立设置时间范围。');

    const { page } = await ready(f.shellPlan({ items: [] }));
    await h.waitText(page, '#prompt-list', '当前范围内，还没有待整理的内容');
    await page.click('[role="tab"][data-status="pending"]');
    await h.waitText(page, '#prompt-list', '暂无待上传内容');
    await page.fill('#search-input', 'zz');
    await advance(page, 250);
    await h.waitText(page, '#prompt-list', '没有找到匹配的提示词');
    assert.equal((await f.fakeCalls(page, 'list_prompts')).at(-1).args.query.search, 'zz');
    await page.click('#prompt-list button >> text=清除搜索');
    await h.waitText(page, '#prompt-list', '暂无待上传内容');
    assert.equal(await page.inputValue('#search-input'), '');
  });
});

describe('untrusted text and size', () => {
  it('shows markup and javascript: text as text and counts and cuts in code points', async () => {
    const rockets = '🚀'.repeat(30);
    const items = [
      f.item({ preview: '<img src=x onerror="window.__pwned=1">', session_title: 'javascript:window.__pwned=2',
        project_name: '<b>粗体</b>' }),
      f.item({ preview: rockets + 'e\u0301', session_title: '', session_id: '👩‍👩‍👧abcdefghij', project: '',
        project_name: '' }),
    ];
    const detail = f.detailOf(items[0], { content: '<script>window.__pwned=3</script>\njavascript:alert(1)',
      session_title: '<a href="javascript:window.__pwned=4">点我</a>', chars: 1048576 });
    const plan = f.shellPlan({ items, rules: { prompt_detail_page: [{ ok: detail }],
      set_excluded: [{ error: '<i>拒绝</i>' }] } });
    const { page, problems } = await ready(plan);
    await h.waitText(page, '.detail-content', '<script>');
    await page.click('#detail-panel .detail-foot button');
    await h.waitText(page, '#error-message', '<i>拒绝</i>');
    const found = await page.evaluate(() => ({
      pwned: window.__pwned,
      tags: document.querySelectorAll('#prompt-list img, #prompt-list b, #detail-panel script, #detail-panel a, '
        + '#error-banner i').length,
    }));
    assert.deepEqual(found, { pwned: undefined, tags: 0 });
    assert.match(await h.text(page, '#prompt-list'), /<img src=x onerror="window.__pwned=1">/);
    assert.match(await h.text(page, '#prompt-list'), /<b>粗体<\/b>/);
    assert.match(await h.text(page, '.detail-meta'), /1,048,576 字符/);
    const checks = page.locator('.row-check');
    assert.equal(await checks.nth(1).getAttribute('aria-label'), '选择提示词：' + '🚀'.repeat(24));
    // An empty title shows the first 8 code points of the session id (the family is five).
    assert.equal(await page.locator('.row-session').nth(1).textContent(), '对话：👩‍👩‍👧abc');
    assert.equal(await page.locator('.project-tag').nth(1).textContent(), '独立对话');
    assert.deepEqual(problems, []);
  });

  it('lists 100 000 prompts one page at a time', async () => {
    const items = Array.from({ length: 40 }, () => f.item());
    const page1 = f.listPage(items, { total: 100000, summary: { withdrawn: 0, pending: 100000, excluded: 0, uploaded: 0,
      duplicate: 0, uncertain: 0 } });
    const { page } = await ready(f.shellPlan({ items, rules: { list_prompts: [{ ok: page1 }] } }));
    assert.equal(await h.text(page, '#list-count'), '100000 条提示词');
    assert.equal(await h.text(page, '#pager-text'), '显示 1–40 / 100000 条');
    assert.equal(await h.text(page, '#page-number'), '1 / 2500');
    assert.equal(await h.text(page, '#nav-count'), '100000');
    assert.equal(await page.locator('.prompt-row').count(), 40);
    await page.click('#next-page');
    await waitCalls(page, 'list_prompts', 2);
    assert.equal((await f.fakeCalls(page, 'list_prompts'))[1].args.query.page, 2);
  });

  it('pages a 1 MB prompt and keeps the focus on the pager', async () => {
    const it1 = f.item({ chars: 1048576 });
    const pageOf = (n) => f.detailOf(it1, { content: String(n).repeat(65536), page: n, total_pages: 16 });
    const { page } = await ready(f.shellPlan({ items: [it1], rules: { prompt_detail_page: [{ ok: pageOf(1) }] } }));
    await h.waitText(page, '.detail-pager', '第 1 / 16 页');
    assert.match(await h.text(page, '.detail-meta'), /全文 1,048,576 字符/);
    assert.equal(await page.locator('.copy-button').getAttribute('aria-label'), '复制本页');
    assert.equal(await page.locator('#detail-prev').isDisabled(), true);
    await f.setRule(page, 'prompt_detail_page', [{ ok: pageOf(2) }]);
    await page.click('#detail-next');
    await h.waitText(page, '.detail-pager', '第 2 / 16 页');
    assert.deepEqual((await f.fakeCalls(page, 'prompt_detail_page')).at(-1).args, { id: it1.id, page: 2 });
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'detail-next');
  });
});

describe('errors and results', () => {
  it('shows each refused command where it belongs', async () => {
    const items = [f.item({ status: 'uploaded' })];
    const { page } = await ready(f.shellPlan({ items, rules: {
      prompt_detail_page: [{ ok: f.detailOf(items[0]) }],
      list_prompts: [{ ok: f.listPage(items, { summary: { pending: 3 } }) }] } }));
    const cases = [
      { command: 'open_withdrawal', act: () => page.click('.detail-foot button'), where: '#error-message' },
      { command: 'scan_prompts', act: () => page.click('#scan-button'), where: '#error-message' },
      { command: 'upload_now', act: () => page.click('#upload-button'), where: '#error-message' },
      { command: 'open_document', act: () => page.click('#open-document'), where: '#error-message' },
      { command: 'list_prompts', act: () => page.click('[role="tab"][data-status="pending"]'), where: '#prompt-list' },
      { command: 'prompt_detail_page', act: async () => {
        await f.setRule(page, 'list_prompts', [{ ok: f.listPage(items) }]);
        await page.click('#prompt-list button >> text=重新读取');
      }, where: '#detail-panel' },
      { command: 'upload_history', act: () => page.click('#nav-history'), where: '#history-list' },
    ];
    for (const c of cases) {
      const text = c.command + ' 被拒绝';
      await f.setRule(page, c.command, [{ error: text }]);
      await c.act();
      await h.waitText(page, c.where, text);
    }
    assert.match(await h.text(page, '#history-list'), /上传记录未能读取/);
    await page.click('#nav-queue');
    await h.waitText(page, '#detail-panel', '正文未能读取');
    assert.match(await h.text(page, '#detail-panel'), /重试/);
    await page.click('#error-close');
    assert.equal(await h.isHidden(page, '#error-banner'), true);
  });

  it('sums an upload and reports its problems', async () => {
    const run = (status, count, message) => ({ id: 'run-' + status + '-0123456789abcdef', started_at: '2026-10-19T05:50:00Z',
      status, count, message, document_url: '' });
    const { page } = await ready(f.shellPlan());
    const cases = [
      { runs: [run('uploaded', 2, '好'), run('uploaded', 1, '好')], toast: '已上传 3 条提示词到共享归档。', banner: null },
      { runs: [run('withdrawn', 0, '已在网站撤回 1 条'), run('withdrawn', 0, '第二条')], toast: '已在网站撤回 1 条', banner: null },
      { runs: [run('uploaded', 1, '好'), run('failed', 0, '服务端返回 500')], toast: '已上传 1 条提示词到共享归档。',
        banner: '上传失败：服务端返回 500' },
      { runs: [run('uncertain', 0, '回执丢失')], toast: '本次上传有未完成项，请查看上传记录。', banner: '结果待核实：回执丢失' },
      { runs: [run('odd', 0, '未知')], toast: '本次上传有未完成项，请查看上传记录。', banner: '未完成上传：未知' },
      { runs: [], toast: '没有新的可上传提示词。', banner: null },
    ];
    for (const c of cases) {
      await f.setRule(page, 'upload_now', [{ ok: c.runs }]);
      await page.click('#upload-button');
      await h.waitText(page, '#toast-message', c.toast);
      await page.waitForFunction(() => !document.getElementById('upload-button').disabled);
      assert.equal(await page.locator('#toast').getAttribute('class'), 'toast ' + (c.runs.some((r) => !['uploaded', 'withdrawn']
        .includes(r.status)) ? 'info' : 'success'));
      if (c.banner) {
        assert.equal(await h.text(page, '#error-message'), c.banner);
        await page.click('#error-close');
      } else {
        assert.equal(await h.isHidden(page, '#error-banner'), true);
      }
    }
  });

  it('shows the first three scan warnings and points to the rest', async () => {
    const warnings = ['一', '二', '三', '四', '五'];
    const { page } = await ready(f.shellPlan({ rules: { scan_prompts: [
      { ok: { files: 2, added: 4, sanitized: 0, skipped: 0, warnings } },
      { ok: { files: 2, added: 0, sanitized: 0, skipped: 0, warnings: warnings.slice(0, 3) } }] } }));
    await page.click('#scan-button');
    await h.waitText(page, '#toast-message', '扫描完成，发现 4 条新提示词。');
    assert.equal(await h.text(page, '#error-message'), '扫描提示：一；二；三。其他提示请查看应用日志。');
    await page.waitForFunction(() => !document.getElementById('scan-button').disabled);
    await page.click('#scan-button');
    await h.waitText(page, '#error-message', '扫描提示：一；二；三');
    await h.waitText(page, '#toast-message', '扫描完成，发现 0 条新提示词。');
    assert.equal(await h.text(page, '#error-message'), '扫描提示：一；二；三');
  });
});

describe('sidebar and banners', () => {
  it('lists fifteen projects and points to the rest', async () => {
    const projects = Array.from({ length: 16 }, (_, i) => f.project('p' + String(i).padStart(2, '0')));
    const { page } = await ready(f.shellPlan({ config: f.baseConfig({ projects }) }));
    assert.equal(await page.locator('#project-nav .scope-entry').count(), 16);
    await h.waitText(page, '#project-nav', '其余 1 个项目，打开筛选器查看');
    assert.equal(await h.text(page, '#window-range'), '16 个项目，0 个对话');
    assert.equal(await h.text(page, '#scope-badge-text'), '初次回溯 48 小时');
    await page.click('#project-nav >> text=p03');
    await waitCalls(page, 'list_prompts', 2);
    assert.equal((await f.fakeCalls(page, 'list_prompts'))[1].args.query.project, '/home/ada/code/p03');
    assert.equal(await h.text(page, '#scope-badge-text'), '规则：初次回溯 48 小时');
    assert.equal(await h.text(page, '#window-range'), '项目规则：初次回溯 48 小时');
    await page.click('#project-nav >> text=其余 1 个项目，打开筛选器查看');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scope-filter');
  });

  it('puts off an optional update until a later version, never a required one', async () => {
    const optional = (v) => ({ ok: f.updateStatus({ state: 'available', latest_version: v, can_install: true }) });
    const { page } = await ready(f.shellPlan({ rules: { update_status: [optional('1.2.0')] } }));
    await h.waitText(page, '#upgrade-message', '发现新版本 v1.2.0，可查看更新并安装，也可以稍后处理。');
    assert.match(await page.locator('#upgrade-banner').getAttribute('class'), /optional/);
    await page.click('#upgrade-dismiss');
    assert.equal(await h.isHidden(page, '#upgrade-banner'), true);
    await advance(page, 30000);
    assert.equal(await h.isHidden(page, '#upgrade-banner'), true);
    await f.setRule(page, 'update_status', [optional('1.3.0')]);
    await advance(page, 30000);
    await h.waitText(page, '#upgrade-message', 'v1.3.0');
    await f.setRule(page, 'update_status', [{ ok: f.updateStatus({ state: 'up_to_date', update_required: true,
      minimum_version: '1.0.0' }) }]);
    await advance(page, 30000);
    await h.waitText(page, '#upgrade-message', '必须更新至 v1.0.0 或以上才能上传。扫描、预览和排除仍可使用。');
    assert.equal(await h.isHidden(page, '#upgrade-dismiss'), true);
    assert.equal(await h.text(page, '#upload-label'), '升级后可上传');
    assert.equal(await page.locator('#upload-button').isDisabled(), true);
  });
});

describe('update dialog', () => {
  it('renders each kind of status', async () => {
    const { page } = await ready(f.shellPlan());
    const cases = [
      { status: { state: 'available', update_required: true, latest_version: '1.0.1', minimum_version: '1.0.0' },
        heading: '发现新版本', icon: 'shield', nav: '当前 v0.9.0 · 需要升级', note: true },
      { status: { state: 'failed', error_kind: 'weird', message: '失败了' }, heading: '更新未完成', icon: 'alert',
        check: '重新检查' },
      { status: { state: 'failed', error_kind: 'signature' }, heading: '更新包验证未通过' },
      { status: { state: 'downloading', downloaded_bytes: 512, total_bytes: 1024 }, heading: '正在下载更新',
        size: '512 B / 1.0 KB', width: '50%', spoken: '已下载 50%' },
      { status: { state: 'downloading', downloaded_bytes: 2048, total_bytes: null }, size: '2.0 KB',
        indeterminate: true, spoken: '已下载 2.0 KB' },
      { status: { state: 'ready' }, heading: '安装完成，正在重启', width: '100%', spoken: '安装完成，正在重启…' },
    ];
    await page.click('#open-updates');
    for (const c of cases) {
      await f.setRule(page, 'update_status', [{ ok: f.updateStatus(c.status) }]);
      await advance(page, 3000);
      await page.waitForFunction((s) => document.getElementById('update-message').textContent
        === (s.message || '当前已是可用最新版本') && true, c.status);
      const got = await page.evaluate(() => ({
        heading: document.getElementById('update-heading').textContent,
        icon: document.getElementById('update-state-icon').getAttribute('data-shown'),
        nav: document.getElementById('update-nav-version').textContent,
        note: !document.getElementById('update-required-note').hidden,
        check: document.getElementById('check-updates').textContent,
        size: document.getElementById('update-progress-size').textContent,
        width: document.getElementById('update-progress-fill').style.width,
        spoken: document.getElementById('update-progress-bar').getAttribute('aria-valuetext'),
        indeterminate: document.getElementById('update-progress-bar').classList.contains('indeterminate'),
      }));
      for (const key of Object.keys(c).filter((k) => k !== 'status')) assert.equal(got[key], c[key], key);
    }
  });

  it('keeps the install button visible but disabled while the page scans', async () => {
    const { page } = await ready(f.shellPlan({ rules: { update_status: [{ ok: f.updateStatus({ state: 'available',
      latest_version: '1.0.0', can_install: true, message: '发现新版本，可安装并重启；采集设置与记录会保留' }) }],
      scan_prompts: [{ defer: true }] } }));
    await page.click('#open-updates');
    await page.waitForFunction(() => !document.getElementById('install-update').disabled);
    await page.click('#update-close');
    await page.click('#scan-button');
    await page.click('#open-updates');
    assert.equal(await h.isHidden(page, '#install-update'), false);
    assert.equal(await page.locator('#install-update').isDisabled(), true);
    assert.equal(await h.text(page, '#update-footnote'), '扫描或上传正在进行，结束后即可安装更新。');
    await shotOf(page, 'update-dialog-available');
  });
});

async function shotOf(page, name) {
  await h.shot(page, name);
}
