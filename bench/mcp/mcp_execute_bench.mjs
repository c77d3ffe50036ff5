// Sequential `tools/call` of a trivial `execute` through the official MCP SDK client against a
// real headless engine (paced to 60 frames per second). Each call waits for the frame that
// takes the code and for the finalize frames that collect its logs; the queued code ends the
// loop's pause and those frames come back to back, so the figure is a few frames' work.
//   VORN_NATIVE=build/bench/bin/vorn-native node bench/mcp/mcp_execute_bench.mjs [calls]

import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const sdk = join(here, '..', '..', 'test-tools', 'mcp-sdk', 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm');
const { Client } = await import(pathToFileURL(join(sdk, 'client', 'index.js')));
const { StreamableHTTPClientTransport } = await import(pathToFileURL(join(sdk, 'client', 'streamableHttp.js')));

const calls = Number(process.argv[2] ?? 1000);
const engine = process.env.VORN_NATIVE && resolve(process.env.VORN_NATIVE);
if (!engine) throw new Error('VORN_NATIVE names the engine executable');

const port = await new Promise((resolve) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => {
    const chosen = server.address().port;
    server.close(() => resolve(chosen));
  });
});
const dataDir = mkdtempSync(join(tmpdir(), 'vorn-mcp-bench-'));
const child = spawn(engine, ['--offline', '--headless', '--mcp-port', String(port)], {
  cwd: dataDir,
  env: { ...process.env, VORN_DATA_DIR: dataDir },
  stdio: ['ignore', 'pipe', 'pipe'],
});
await new Promise((resolve, reject) => {
  let seen = '';
  const timer = setTimeout(() => reject(new Error('engine not ready')), 120000);
  const watch = (chunk) => {
    seen += chunk;
    if (seen.includes(`MCP server: http://127.0.0.1:${port}/engine/mcp`)) {
      clearTimeout(timer);
      resolve();
    }
  };
  child.stdout.on('data', watch);
  child.stderr.on('data', watch);
});
const token = readFileSync(join(dataDir, `mcp-token-${port}`), 'utf8').trim();
const client = new Client({ name: 'vorn-bench', version: '1.0.0' });
await client.connect(
  new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }),
);

// The first calls also wait for the world's scripting to come up; they are not counted.
for (let i = 0; i < 5; ++i) await client.callTool({ name: 'execute', arguments: { code: 'return 1' } });
const times = [];
for (let i = 0; i < calls; ++i) {
  const start = performance.now();
  const result = await client.callTool({ name: 'execute', arguments: { code: `return ${i}` } });
  times.push(performance.now() - start);
  if (result.isError) throw new Error(JSON.stringify(result.content));
}
// The same connection without the frame: what the transport and the SDK cost per round trip.
const pings = [];
for (let i = 0; i < 200; ++i) {
  const start = performance.now();
  await client.ping();
  pings.push(performance.now() - start);
}
const spread = (list) => {
  list.sort((a, b) => a - b);
  const at = (q) => list[Math.min(list.length - 1, Math.floor(q * list.length))].toFixed(2);
  return `median ${at(0.5)} ms, p10 ${at(0.1)} ms, p90 ${at(0.9)} ms, max ${at(1)} ms`;
};
console.log(`execute x${calls}: ${spread(times)}`);
console.log(`ping x${pings.length}: ${spread(pings)}`);
const last = await client.callTool({ name: 'execute', arguments: { code: 'return 0' } });
const perf = JSON.parse(last.content.find((part) => part.type === 'text').text).perf;
if (perf) console.log(`engine load: ${perf}`);

await client.close();
child.kill('SIGTERM');
await new Promise((resolve) => child.once('exit', resolve));
rmSync(dataDir, { recursive: true, force: true });
