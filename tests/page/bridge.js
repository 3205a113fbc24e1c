// The test programs the real-command journeys run: the command bridge (the program's real
// commands over a real archive) and the test collection server, both speaking one JSON line per
// request {"id","command","args"} on standard input and one JSON line per answer {"id","ok"} or
// {"id","error"} on standard output (the protocols are at the top of their sources in
// tests/support/). Each process is ended by its own id only.
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');

/** A child program answering JSON lines by id; with `startLine`, its first line announces it. */
class LineProgram {
  /** @param {string} program @param {string[]} args @param {Record<string, string>} env */
  constructor(program, args, env, { startLine = false } = {}) {
    this.child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.next = 1;
    this.waiting = new Map();
    /** @type {Promise<any>} */
    this.started = new Promise((resolve, reject) => {
      this.startedResolve = resolve;
      this.startedReject = reject;
    });
    if (!startLine) this.startedResolve(null);
    this.child.on('error', (err) => this.startedReject(err));
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      const why = new Error(program + ' ended: ' + (signal || code));
      this.startedReject(why);
      for (const { reject } of this.waiting.values()) reject(why);
      this.waiting.clear();
      resolve(code);
    }));
    let first = startLine;
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const value = JSON.parse(line);
      if (first) {
        first = false;
        this.startedResolve(value);
        return;
      }
      const call = this.waiting.get(value.id);
      if (!call) return;
      this.waiting.delete(value.id);
      call.resolve(value);
    });
  }

  /** Resolves to {ok: value} or {error: text}. */
  call(command, args) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, command, args: args || {} }) + '\n');
    });
  }

  /** The answer's value; a refusal throws. */
  async value(command, args) {
    const answer = await this.call(command, args);
    if ('error' in answer) throw new Error(command + ': ' + answer.error);
    return answer.ok;
  }

  /**
   * Ends the input (both programs stop at its end), SIGTERM when that is not enough; resolves to the
   * exit status (null after a signal).
   */
  async close() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGTERM'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    return this.child.exitCode;
  }
}

/**
 * The command bridge over the archive in `dataDir`. `env` keeps the program's own folders (home,
 * XDG folders) inside the test's temporary folder.
 */
function startCommandBridge(program, { dataDir, codexHome, configHome, caFile, callsFile, env = {} }) {
  const args = ['--data-dir', dataDir, '--codex-home', codexHome, '--config-home', configHome];
  if (caFile) args.push('--ca-file', caFile);
  if (callsFile) args.push('--calls', callsFile);
  return new LineProgram(program, args, env);
}

/**
 * The test collection server; resolves once it serves, with `baseUrl`, `collectorKey` and `caFile`
 * from its start line beside the program's `value`/`close`.
 */
async function startCollectionServer(program, { collectorKey = null } = {}) {
  const server = new LineProgram(program, collectorKey ? ['--collector-key', collectorKey] : [], {},
    { startLine: true });
  try {
    const start = await server.started;
    return Object.assign(server, { baseUrl: start.base_url, collectorKey: start.collector_key, caFile: start.ca_file });
  } catch (err) {
    await server.close();
    throw err;
  }
}

/** Gives the page the shell's function, forwarding every call to the bridge. */
async function connectPage(page, bridge) {
  await page.exposeFunction('__qmBridgeCall', (command, args) => bridge.call(command, args));
  await page.addInitScript(() => {
    window.__QUILLMARSH__ = {
      invoke: (command, args) => window.__qmBridgeCall(command, args)
        .then((answer) => ('error' in answer ? Promise.reject(answer.error) : answer.ok)),
    };
  });
}

module.exports = { LineProgram, startCommandBridge, startCollectionServer, connectPage };
