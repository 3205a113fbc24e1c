// A scripted stand-in for the program's command channel, installed before the page script runs.
// Every call is logged; each command answers from a list of steps (the last one repeats):
// {ok: value}, {error: text} or {defer: true} (held until the test settles it).
'use strict';

/** Runs inside the page (serialised by addInitScript). */
function installFakeShell(plan) {
  const fake = { calls: [], pending: [], rules: plan.rules || {} };
  fake.next = (command) => {
    const steps = fake.rules[command];
    if (!steps || !steps.length) return { error: 'Command ' + command + ' not found' };
    return steps.length > 1 ? steps.shift() : steps[0];
  };
  fake.settle = (command, step) => {
    const at = fake.pending.findIndex((p) => p.command === command);
    if (at < 0) throw new Error('no deferred ' + command);
    const [call] = fake.pending.splice(at, 1);
    if ('error' in step) call.reject(step.error);
    else call.resolve(JSON.parse(JSON.stringify(step.ok)));
  };
  window.__fake = fake;
  window.__QUILLMARSH__ = {
    invoke(command, args) {
      fake.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const step = fake.next(command);
      if (step.defer) return new Promise((resolve, reject) => fake.pending.push({ command, resolve, reject }));
      if ('error' in step) return Promise.reject(step.error);
      return Promise.resolve(JSON.parse(JSON.stringify(step.ok === undefined ? null : step.ok)));
    },
  };
}

const project = (name, enabled = true, hours = 48) => ({ path: '/home/ada/code/' + name, name, enabled, lookback_hours: hours });

function baseConfig(overrides = {}) {
  return { codex_home: '/home/me/.codex', projects: [project('alpha')], conversations: [],
    server_url: 'https://collector.example.org/', collector_token: '', token_configured: true,
    excluded_keywords: [], document_url: '', cli_path: 'lark-cli', daily_time: '21:00', auto_upload: true,
    start_at_login: true, auto_install_updates: true, ...overrides };
}

let seq = 0;
function item(overrides = {}) {
  seq += 1;
  return { id: 'p-' + seq, fingerprint: 'f-' + seq, project: '/home/ada/code/alpha', project_name: 'alpha',
    tracking_kind: 'project', session_id: 'session-' + seq + '-abcdefgh', session_title: '会话 ' + seq,
    timestamp: '2026-10-19T05:30:00.000Z', preview: '提示词 ' + seq, status: 'pending', chars: 5, ...overrides };
}

function listPage(items, overrides = {}) {
  const summary = { withdrawn: 0, pending: 0, excluded: 0, uploaded: 0, duplicate: 0, uncertain: 0 };
  for (const i of items) summary[i.status] = (summary[i.status] || 0) + 1;
  return { items, total: items.length, page: 1, page_size: 40, summary, ...overrides };
}

function detailOf(it, overrides = {}) {
  return { ...it, content: it.preview, page: 1, page_size: 65536, total_pages: 1, ...overrides };
}

function updateStatus(overrides = {}) {
  return { state: 'up_to_date', current_version: '0.9.0', latest_version: '0.9.0', minimum_version: '0.8.0',
    update_required: false, notes: null, downloaded_bytes: 0, total_bytes: null, message: '当前已是可用最新版本',
    error_kind: null, busy: false, can_install: false, ...overrides };
}

/** Rules of a working program with the given list; `rules` replaces single commands. */
function shellPlan({ items = [item(), item()], config = baseConfig(), rules = {} } = {}) {
  const base = {
    get_config: [{ ok: config }],
    list_prompts: [{ ok: listPage(items) }],
    prompt_detail_page: items.length ? [{ ok: detailOf(items[0]) }] : [{ error: '记录超出当前追踪范围或时间窗口' }],
    runtime_status: [{ ok: { busy: false, last_scan: '2026-10-19T05:00:00.000Z', next_upload: null, message: '' } }],
    update_status: [{ ok: updateStatus() }],
    check_update: [{ ok: updateStatus() }],
    scan_prompts: [{ ok: { files: 1, added: 0, sanitized: 0, skipped: 0, warnings: [] } }],
    upload_now: [{ ok: [] }],
    upload_history: [{ ok: [] }],
    set_excluded: [{ ok: null }],
    save_config: [{ ok: config }],
    open_document: [{ ok: null }],
    open_withdrawal: [{ ok: null }],
    discover_projects: [{ ok: [] }],
    discover_conversations: [{ ok: [] }],
    check_server: [{ ok: { available: true, authenticated: true, message: '服务端连接成功，已同步撤回状态；尚未上传正文',
      executable: config.server_url } }],
    set_auto_install_updates: [{ ok: null }],
    install_update: [{ ok: updateStatus() }],
  };
  return { rules: { ...base, ...rules } };
}

/** Test-side helpers over the page's fake. */
const fakeCalls = (page, command) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.command === c), command);
const setRule = (page, command, steps) => page.evaluate(([c, s]) => { window.__fake.rules[c] = s; }, [command, steps]);
const settle = (page, command, step) => page.evaluate(([c, s]) => window.__fake.settle(c, s), [command, step]);
const pendingCount = (page, command) => page.evaluate((c) => window.__fake.pending.filter((p) => p.command === c).length,
  command);

module.exports = { installFakeShell, shellPlan, baseConfig, project, item, listPage, detailOf, updateStatus, fakeCalls,
  setRule, settle, pendingCount };
