// The real keldane-server as a child process of a test, on free loopback
// ports: its log lines as they come, waits for a line or for it to listen,
// and its end, by SIGTERM (a drain) or SIGKILL.

import { spawn } from 'node:child_process';
import net from 'node:net';

export const USER = 'operator';
export const TOKEN = 'Br0wserT3st'; // 11 characters, as the server wants

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function connects(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Starts the server with WEB_PORT and PORT (free ones unless given), the
// test credentials and `env`, and resolves once the web port takes
// connections (within 20 s).
export async function startServer({ webPort, port, env = {} } = {}) {
  const binary = process.env.KELDANE_SERVER_PATH;
  if (!binary) throw new Error('KELDANE_SERVER_PATH is not set: run the browser tests through CTest');
  webPort ??= await freePort();
  port ??= await freePort();
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      NO_COLOR: '1',
      WEB_PORT: String(webPort),
      PORT: String(port),
      ACCESS_USER: USER,
      ACCESS_TOKEN: TOKEN,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // However the test process ends, the server goes with it.
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  const lines = [];
  let partial = '';
  const watchers = new Set();
  const take = (chunk) => {
    partial += chunk;
    const parts = partial.split('\n');
    partial = parts.pop();
    for (const line of parts) {
      lines.push(line);
      for (const watcher of watchers) watcher();
    }
  };
  child.stdout.setEncoding('utf8').on('data', take);
  child.stderr.setEncoding('utf8').on('data', take);
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      process.removeListener('exit', killOnExit);
      for (const watcher of watchers) watcher();
      resolve({ code, signal });
    });
  });
  let exit = null;
  exited.then((result) => {
    exit = result;
  });

  const server = {
    webPort,
    port,
    url: `http://127.0.0.1:${webPort}/`,
    lines,
    log: () => lines.join('\n'),
    hasLine: (start) => lines.some((line) => line.startsWith(start)),
    exited,
    // Resolves with the first line beginning with `start`; rejects after
    // `timeout` ms or when the server exits without it.
    waitForLine(start, timeout = 10000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = lines.find((line) => line.startsWith(start));
          if (found !== undefined) finish(() => resolve(found));
          else if (exit) finish(() => reject(new Error(`the server exited without "${start}":\n${server.log()}`)));
        };
        const timer = setTimeout(
          () => finish(() => reject(new Error(`no "${start}" in ${timeout} ms:\n${server.log()}`))),
          timeout,
        );
        const finish = (settle) => {
          clearTimeout(timer);
          watchers.delete(check);
          settle();
        };
        watchers.add(check);
        check();
      });
    },
    // SIGTERM, the drain; resolves when the process has exited (SIGKILL
    // after `timeout` ms).
    async terminate(timeout = 30000) {
      if (exit) return exit;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
    async kill() {
      if (exit) return exit;
      child.kill('SIGKILL');
      return exited;
    },
  };

  const deadline = Date.now() + 20000;
  while (!(await connects(webPort))) {
    if (exit) throw new Error(`the server exited at start-up (${JSON.stringify(exit)}):\n${server.log()}`);
    if (Date.now() > deadline) {
      await server.kill();
      throw new Error(`the web port ${webPort} took no connection in 20 s:\n${server.log()}`);
    }
    await delay(50);
  }
  return server;
}
