// The engine's MCP HTTP server against the official MCP TypeScript SDK: a real vorn-native
// (headless, offline) on a loopback port, reached over Streamable HTTP with the run's bearer
// token. Run by CTest as `node --test conformance.test.mjs` with VORN_NATIVE set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const engine = process.env.VORN_NATIVE && resolve(process.env.VORN_NATIVE);
let child;
let port;
let token;
let dataDir;
let client;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port: chosen } = server.address();
      server.close(() => resolve(chosen));
    });
  });
}

// Resolves once the engine logs that the port accepts connections.
function startEngine() {
  return new Promise((resolve, reject) => {
    child = spawn(engine, ['--offline', '--headless', '--mcp-port', String(port)], {
      cwd: dataDir,
      env: { ...process.env, VORN_DATA_DIR: dataDir, VORN_EXECUTE_DEADLINE_BUDGET_MS: '1500' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const ready = `MCP server: http://127.0.0.1:${port}/engine/mcp`;
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`engine not ready:\n${seen}`)), 60000);
    const watch = (chunk) => {
      seen += chunk.toString();
      if (seen.includes(ready)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
    child.once('exit', (code) => reject(new Error(`engine exited (${code}):\n${seen}`)));
  });
}

async function callTool(name, args) {
  return client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
}

function textOf(result) {
  return result.content.filter((part) => part.type === 'text').map((part) => part.text).join('');
}

async function execute(code) {
  const result = await callTool('execute', { code });
  assert.ok(!result.isError, textOf(result));
  return JSON.parse(textOf(result)).result;
}

// A raw request: status and body, with headers the SDK would never send.
function rawPost(headers, body) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      { host: '127.0.0.1', port, path: '/mcp', method: 'POST', headers, setHost: false },
      (res) => {
        let text = '';
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

before(async () => {
  assert.ok(engine, 'VORN_NATIVE names the engine executable');
  dataDir = mkdtempSync(join(tmpdir(), 'vorn-mcp-sdk-'));
  port = await freePort();
  await startEngine();
  token = readFileSync(join(dataDir, `mcp-token-${port}`), 'utf8').trim();
  client = new Client({ name: 'vorn-conformance', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
});

after(async () => {
  await client?.close().catch(() => {});
  if (child && child.exitCode === null) {
    child.removeAllListeners('exit');
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test('the server introduces itself and lists the catalogue with input schemas', async () => {
  assert.equal(client.getServerVersion().name, 'vorn-engine-mcp');
  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  for (const name of ['execute', 'read_file', 'write_file', 'edit_file', 'bash'])
    assert.ok(names.includes(name), `${name} in ${names}`);
  const executeTool = tools.find((tool) => tool.name === 'execute');
  assert.equal(executeTool.inputSchema.type, 'object');
  assert.equal(executeTool.inputSchema.properties.code.type, 'string');
  assert.deepEqual(tools.find((tool) => tool.name === 'read_file').inputSchema.required, ['path']);
  await client.ping();
});

test('execute runs Luau in the live world and returns its value', async () => {
  const made = await execute("local e = entity.spawn('SdkMade') return { id = e.id, sum = 1 + 2 }");
  assert.equal(made.sum, 3);
  assert.equal(typeof made.id, 'string');
  assert.equal(await execute("return entity.find('SdkMade').id"), made.id);

  const failed = await callTool('execute', { code: "error('sdk boom', 0)" });
  assert.equal(failed.isError, true);
  assert.match(textOf(failed), /Script error: sdk boom/);
});

test('a runaway execute is stopped by the watchdog and the engine keeps serving', async () => {
  const stuck = await callTool('execute', { code: 'while true do end' });
  assert.equal(stuck.isError, true);
  assert.match(textOf(stuck), /execute watchdog/);
  assert.equal(await execute('return 40 + 2'), 42);
});

test('files of the world are written, read and edited with diagnostics', async () => {
  const path = '/vorn/source/sdk_probe.luau';
  const written = await callTool('write_file', { path, content: 'local x = 1\nreturn x\n' });
  assert.ok(!written.isError, textOf(written));
  assert.equal(textOf(await callTool('read_file', { path })), 'local x = 1\nreturn x\n');

  const edited = await callTool('edit_file', { path, old_string: 'return x', new_string: 'return (' });
  assert.equal(edited.isError, true, 'a syntax error is reported');
  const answer = JSON.parse(textOf(edited));
  assert.equal(answer.edited, path);
  assert.equal(answer.diagnostics[0].code, 'syntax');
  assert.match(textOf(await callTool('read_file', { path })), /--- diagnostics ---\n {2}\d+(:\d+)? \[error\]/);

  const missing = await callTool('edit_file', { path, old_string: 'nowhere', new_string: 'x' });
  assert.equal(missing.isError, true);
  assert.match(textOf(missing), /old_string not found/);
});

test('the shell tool lists the VFS', async () => {
  const listed = await callTool('bash', { command: 'ls /vorn/source' });
  assert.ok(!listed.isError, textOf(listed));
  assert.match(textOf(listed), /sdk_probe\.luau/);
  const refused = await callTool('bash', { command: 'ls /vorn/nowhere' });
  assert.equal(refused.isError, true);
  assert.match(textOf(refused), /^exit code 2: ls: cannot access/);
});

test('resources: the world orientation and VFS files', async () => {
  const { resources } = await client.listResources();
  assert.equal(resources[0].uri, 'vorn://world');
  assert.ok(resources.some((r) => r.uri === 'vorn://vfs/vorn/source/sdk_probe.luau'));
  const world = await client.readResource({ uri: 'vorn://world' });
  assert.equal(world.contents[0].mimeType, 'text/markdown');
  assert.match(world.contents[0].text, /^# This Vorn world\n/);
  await assert.rejects(client.readResource({ uri: 'vorn://nowhere' }), /Resource not found/);
});

test('without the token, from a foreign origin or under another host name nothing runs', async () => {
  const call = (name) =>
    JSON.stringify({
      jsonrpc: '2.0',
      id: 1,
      method: 'tools/call',
      params: { name: 'execute', arguments: { code: `entity.spawn('${name}')` } },
    });
  const host = `127.0.0.1:${port}`;
  const json = 'application/json';
  const cases = [
    { name: 'NoToken', headers: { Host: host, 'Content-Type': json }, status: 401 },
    {
      name: 'WrongToken',
      headers: { Host: host, 'Content-Type': json, Authorization: 'Bearer not-the-token' },
      status: 401,
    },
    {
      name: 'ForeignOrigin',
      headers: {
        Host: host,
        'Content-Type': json,
        Authorization: `Bearer ${token}`,
        Origin: 'http://evil.example',
      },
      status: 403,
    },
    {
      name: 'OtherHost',
      headers: { Host: `evil.example:${port}`, 'Content-Type': json, Authorization: `Bearer ${token}` },
      status: 403,
    },
  ];
  for (const c of cases) {
    const answer = await rawPost(c.headers, call(c.name));
    assert.equal(answer.status, c.status, `${c.name}: ${answer.text}`);
    assert.equal(answer.headers['access-control-allow-origin'], undefined, c.name);
  }
  for (const c of cases) assert.equal(await execute(`return entity.find('${c.name}') == nil`), true, c.name);
});
