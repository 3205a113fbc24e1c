// A small Codex data folder written the way Codex writes it (the format tests/support/codex_fixture
// writes for the scanner tests): sessions/YYYY/MM/DD/rollout-<time>-<uuid>.jsonl, each a
// session_meta header, the agent's own environment context, turn contexts, every user turn twice
// (a user response item and a user_message event), reasoning, assistant replies and token counts.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const HOUR = 3600000;

const record = (at, type, payload) => ({ timestamp: new Date(at).toISOString(), type, payload });

/**
 * Writes one session in `cwd` started `startedHoursAgo` hours before now, with one user turn per
 * prompt, a minute apart; returns the session id.
 */
function writeSession(home, { cwd, startedHoursAgo, prompts }) {
  const started = Date.now() - startedHoursAgo * HOUR;
  const id = crypto.randomUUID();
  const iso = new Date(started).toISOString();
  const dir = path.join(home, 'sessions', ...iso.slice(0, 10).split('-'));
  fs.mkdirSync(dir, { recursive: true });
  const lines = [
    record(started, 'session_meta', { id, timestamp: iso, cwd, originator: 'codex_cli_rs', cli_version: '0.47.0',
      instructions: null, source: 'cli', git: { commit_hash: 'a1b2c3d', branch: 'main' } }),
    record(started, 'response_item', { type: 'message', role: 'user', content: [{ type: 'input_text',
      text: '<environment_context>\n  <cwd>' + cwd + '</cwd>\n  <approval_policy>on-request</approval_policy>\n'
        + '  <sandbox_mode>workspace-write</sandbox_mode>\n  <network_access>restricted</network_access>\n'
        + '  <shell>bash</shell>\n</environment_context>' }] }),
  ];
  prompts.forEach((prompt, i) => {
    const at = started + (i + 1) * 60000;
    lines.push(
      record(at, 'turn_context', { cwd, approval_policy: 'on-request',
        sandbox_policy: { mode: 'workspace-write', network_access: false }, model: 'gpt-5-codex', summary: 'auto' }),
      record(at, 'response_item', { type: 'message', role: 'user', content: [{ type: 'input_text', text: prompt }] }),
      record(at, 'event_msg', { type: 'user_message', message: prompt, images: [] }),
      record(at + 2000, 'response_item', { type: 'reasoning', summary: [{ type: 'summary_text', text: '**Planning**' }],
        content: null, encrypted_content: 'gAAAAABo' + 'x'.repeat(64) }),
      record(at + 4000, 'response_item', { type: 'message', role: 'assistant',
        content: [{ type: 'output_text', text: '好的，已经处理。' }] }),
      record(at + 4000, 'event_msg', { type: 'agent_message', message: '好的，已经处理。' }),
      record(at + 4000, 'event_msg', { type: 'token_count', info: null, rate_limits: null }));
  });
  const stamp = iso.slice(0, 19).replace(/:/g, '-');
  fs.writeFileSync(path.join(dir, 'rollout-' + stamp + '-' + id + '.jsonl'),
    lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  return id;
}

module.exports = { writeSession };
