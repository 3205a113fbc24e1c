// Connects the page to the program's real commands through the command bridge program
// (QM_COMMAND_BRIDGE): one JSON line per request {"id","command","args"} on its standard input,
// one JSON line per answer {"id","ok"} or {"id","error"} on its standard output.
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');

class CommandBridge {
  /** @param {string} program @param {Record<string, string>} env */
  constructor(program, env) {
    this.child = spawn(program, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.next = 1;
    this.waiting = new Map();
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      for (const { reject } of this.waiting.values()) reject(new Error('bridge ended: ' + (signal || code)));
      this.waiting.clear();
      resolve(code);
    }));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line);
      const call = this.waiting.get(answer.id);
      if (!call) return;
      this.waiting.delete(answer.id);
      call.resolve(answer);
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

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGTERM'), 5000);
    await this.exited;
    clearTimeout(timer);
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

module.exports = { CommandBridge, connectPage };
