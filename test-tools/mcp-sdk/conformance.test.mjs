// The engine's MCP HTTP server against the official MCP TypeScript SDK: a real vorn-native
// (headless, offline) on a loopback port, reached over Streamable HTTP with the run's bearer
// token; and its IDE server, found through its lockfile and reached over server-sent events
// with the lockfile's token. Run by CTest as `node --test conformance.test.mjs` with VORN_NATIVE set.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { inflateSync } from 'node:zlib';
import { join, resolve } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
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
    child = spawn(engine, ['--offline', '--headless', '--ide-server', '--mcp-port', String(port)], {
      cwd: dataDir,
      env: {
        ...process.env,
        VORN_DATA_DIR: dataDir,
        CLAUDE_CONFIG_DIR: join(dataDir, 'claude'),
        VORN_EXECUTE_DEADLINE_BUDGET_MS: '1500',
        // Short, so that a run that waits is handed back as a task within the test's time.
        VORN_EXECUTE_INLINE_BUDGET_MS: '3000',
      },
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

// RGBA rows of an 8-bit PNG (colour types 2 and 6): the IDAT chunks inflated and unfiltered.
function decodePng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])));
  let offset = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[data[9]];
      assert.ok(channels, `colour type ${data[9]}`);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = left + up - upLeft;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      const predictor = [0, left, up, (left + up) >> 1, paeth][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, channels, pixels };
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
    // An orderly stop takes the IDE lockfile with it.
    const folder = join(dataDir, 'claude', 'ide');
    assert.deepEqual(existsSync(folder) ? readdirSync(folder) : [], []);
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// A first start opens the default world's scene, and the headless frame shows it: sky above,
// ground below, the cube in the middle, each in its own colour.
test('a fresh world opens into its scene and the frame shows the sky, the ground and the cube', async () => {
  // The engine serves agents from its first frames; the world opens a few frames later.
  assert.equal(await execute(
    "for _ = 1, 600 do if layers.active ~= nil then return true end task.wait() end return false"), true);
  const listed = await execute(
    "local r = tools.scene.list() return { ok = r.ok, scenes = r.value.scenes }");
  assert.equal(listed.ok, true);
  const main = listed.scenes.find((scene) => scene.name === 'main');
  assert.ok(main, JSON.stringify(listed));
  assert.equal(main.path, '/vorn/source/scenes/main.scene');
  assert.equal(main.loaded, true);
  assert.equal(main.active, true);

  const shown = await execute(`
    local function carrying(native)
      for _, name in { "Camera", "Sun", "Sky", "Ground", "Cube" } do
        local e = entity.find(name)
        if e ~= nil and ecs.get(e, native) ~= nil then return name end
      end
      return nil
    end
    return { camera = carrying("Camera"), light = carrying("Light"), sky = carrying("Sky"),
             mesh = ecs.get(entity.find("Cube"), "MeshInstance").mesh }`);
  assert.deepEqual(shown, { camera: 'Camera', light: 'Sun', sky: 'Sky', mesh: '@builtin::meshes.cube' });

  const shot = await callTool('capture', { format: 'png' });
  assert.ok(!shot.isError, textOf(shot));
  const image = shot.content.find((part) => part.type === 'image');
  const { width, height, channels, pixels } = decodePng(Buffer.from(image.data, 'base64'));
  const at = (fx, fy) => {
    const i = (Math.floor(fy * height) * width + Math.floor(fx * width)) * channels;
    return { r: pixels[i], g: pixels[i + 1], b: pixels[i + 2] };
  };
  const sky = at(0.5, 0.03);
  const ground = at(0.5, 0.65);
  const cube = at(0.5, 0.46);
  assert.ok(sky.b > sky.r + 20, `the sky is blue: ${JSON.stringify(sky)}`);
  assert.ok(ground.g > ground.b && Math.abs(ground.r - ground.g) < 40, `the ground is grey-green: ${JSON.stringify(ground)}`);
  assert.ok(cube.r > cube.g && cube.g > cube.b + 20, `the cube is orange: ${JSON.stringify(cube)}`);
  const colours = new Set();
  for (let i = 0; i < pixels.length; i += channels) colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
  assert.ok(colours.size > 50, `${colours.size} colours`);
});

test('the server introduces itself and lists the catalogue with input schemas', async () => {
  assert.equal(client.getServerVersion().name, 'vorn-engine-mcp');
  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  for (const name of ['execute', 'read_file', 'write_file', 'edit_file', 'bash', 'capture'])
    assert.ok(names.includes(name), `${name} in ${names}`);
  const executeTool = tools.find((tool) => tool.name === 'execute');
  assert.equal(executeTool.inputSchema.type, 'object');
  assert.equal(executeTool.inputSchema.properties.code.type, 'string');
  assert.deepEqual(tools.find((tool) => tool.name === 'read_file').inputSchema.required, ['path']);
  await client.ping();
});

test('the tool list holds the whole catalogue with its schemas', async () => {
  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name).sort();
  assert.deepEqual(names, [
    'agent_skill', 'bash', 'capture', 'describe_tool', 'edit', 'edit_file', 'edit_world_metadata',
    'engage', 'execute', 'guides', 'pause', 'play', 'pondrake_inspect', 'pondrake_install',
    'pondrake_preview', 'pondrake_search', 'preview', 'read_file', 'report_issue', 'search_tools',
    'set_world_cover', 'shutdown', 'use_tool', 'wait', 'write_file',
  ]);
  const schema = (name) => tools.find((tool) => tool.name === name).inputSchema;
  assert.deepEqual(schema('use_tool').required, ['tool']);
  assert.deepEqual(schema('use_tool').properties.args.items, {});
  assert.deepEqual(schema('play'), { type: 'object', properties: {} });
  assert.deepEqual(schema('wait').required, ['taskId']);
  assert.equal(schema('wait').properties.timeout_secs.default, 20);
  assert.deepEqual(schema('preview').properties.width, {
    type: 'number', default: 768, minimum: 16, maximum: 4096,
    description: 'Preview image width in pixels.',
  });
  assert.deepEqual(schema('engage').properties.value.enum, [-1, 0, 1]);
  assert.deepEqual(schema('pondrake_inspect').properties.include.items.enum, ['children', 'dependents']);
});

test('search_tools, describe_tool and use_tool browse and run the toolboxes', async () => {
  const json = async (name, args) => {
    const result = await callTool(name, args);
    assert.ok(!result.isError, `${name}: ${textOf(result)}`);
    return JSON.parse(textOf(result));
  };
  const overview = await json('search_tools', {});
  assert.equal(overview.type, 'toolbox_overview');
  const entityOps = overview.toolboxes.find((row) => row.toolbox === 'entityOps');
  assert.ok(entityOps && entityOps.toolCount >= 2, JSON.stringify(overview));
  assert.match(entityOps.purpose, /live entities/);

  const found = await json('search_tools', { query: 'spawn entity' });
  assert.equal(found.type, 'functions');
  assert.equal(found.functions[0].tool, 'entityOps.spawn');
  assert.equal(found.semantic_count, 0);
  const full = await json('search_tools', { toolbox: 'entityOps', schema: true });
  assert.ok(full.functions.every((row) => row.toolbox === 'entityOps' && row.signature));

  const described = await json('describe_tool', { tool: 'tools.entityOps.spawn' });
  assert.equal(described.name, 'entityOps.spawn');
  assert.equal(described.args[0].name, 'components');
  assert.equal(described.args[1].optional, true);
  assert.match(described.examples[0], /^tools\.use\("entityOps", "spawn", /);
  // The catalogue shows the tools' own typed signatures, so an agent sees the record shapes.
  assert.equal(described.signature,
    'spawn(components: SpawnComponents | SpawnBatch, opts?: SpawnOpts) -> SpawnResult | { SpawnResult }');
  assert.equal((await json('describe_tool', { tool: 'scene.find' })).signature,
    'find(query: shared.FindQueryArg) -> shared.FindResult');

  const made = await json('use_tool', { tool: 'entityOps.spawn', args: [{}, { name: 'SdkToolMade' }] });
  assert.equal(made.ok, true, JSON.stringify(made));
  assert.equal(made.tool, 'entityOps.spawn');
  assert.equal(made.value.name, 'SdkToolMade');
  assert.equal(await execute("return entity.find('SdkToolMade').id"), made.value.id);

  const refused = await json('use_tool', { toolbox: 'entityOps', tool: 'modify', args: ['SdkToolMade', { reparent: 1 }] });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^entityOps\.modify: unknown key 'reparent' in ops — accepted keys are /);

  const errors = [
    ['use_tool', {}, 'use_tool: `tool` is required (the tool name, e.g. "modify"; pass `toolbox` too, or a dotted "entityOps.modify").'],
    ['use_tool', { tool: 'modify' }, 'use_tool: pass `toolbox` and `tool` separately (e.g. toolbox="entityOps", tool="modify"), or a dotted `tool` like "entityOps.modify". Got tool="modify" with no toolbox.'],
    ['use_tool', { tool: 'a.b-c' }, 'use_tool: `toolbox` and `tool` must be identifier segments (letters/digits/underscore). Got toolbox="a", tool="b-c". Call search_tools to see the available tools and their toolboxes.'],
    ['use_tool', { tool: 'nobox.x' }, "use_tool: unknown toolbox 'nobox'. Call search_tools to list available toolboxes."],
    ['use_tool', { tool: 'entityOps.nothing' }, "use_tool: toolbox 'entityOps' has no tool 'nothing'. Call search_tools { toolbox = 'entityOps' } to list its tools."],
    ['describe_tool', { tool: 'entityOps.nothing' }, "describe_tool: no tool 'entityOps.nothing'. Call search_tools to list available tools and their toolboxes."],
    ['wait', {}, "missing or invalid 'taskId' \u2014 pass the integer task handle from a promoted execute()/bash response"],
    ['preview', {}, "preview: 'asset' argument is required"],
    ['report_issue', {}, 'report_issue: `body` is required \u2014 what happened / what you expected / repro steps'],
    ['engage', { action: 'hug' }, "engage: unknown action 'hug'"],
    ['pondrake_search', {}, 'pondrake_search: q (a search query) is required'],
    ['pondrake_install', {}, 'pondrake_install: guid is required'],
  ];
  for (const [name, args, message] of errors) {
    const result = await callTool(name, args);
    assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}`);
    assert.equal(textOf(result), message);
  }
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

// One call of every table of functions the VM that runs agents' code publishes (the probe the
// engine's process test runs in the world's and the trusted VM): no table may lack a call, no
// call may hang, and no answer may say that the service behind it is missing.
test('every published table answers through execute without a missing service', async (t) => {
  const probe = readFileSync(
    new URL('../../src/bin/native/tests/worlds/services/probe.luau', import.meta.url), 'utf8');
  const code = `${probe}
local lines
svc_probe("mcp", 600, function(printed) lines = printed end)
while lines == nil do task.wait() end
return lines`;
  let answer = JSON.parse(textOf(await callTool('execute', { code })));
  if (answer.status === 'running') {
    const collected = await callTool('wait', { taskId: answer.taskId, timeout_secs: 60 });
    assert.ok(!collected.isError, textOf(collected));
    answer = JSON.parse(textOf(collected));
  }
  const lines = answer.result;
  assert.ok(Array.isArray(lines), JSON.stringify(answer));
  assert.ok(lines.some((line) => line.startsWith('done ')), lines.join('\n'));
  const tables = lines.filter((line) => !line.startsWith('done ')).map((line) => line.split(' ')[0]);
  assert.ok(tables.length > 50, lines.join('\n'));
  t.diagnostic(`${tables.length} tables probed`);
  for (const line of lines) {
    assert.ok(!line.startsWith('MISSING ') && !line.startsWith('PENDING '), line);
    for (const refusal of ['not available', 'not installed', 'no bridge', 'is not attached'])
      assert.ok(!line.includes(refusal), line);
  }
});

test('a runaway execute is stopped by the watchdog and the engine keeps serving', async () => {
  const stuck = await callTool('execute', { code: 'while true do end' });
  assert.equal(stuck.isError, true);
  assert.match(textOf(stuck), /execute watchdog/);
  assert.equal(await execute('return 40 + 2'), 42);
  const after = await callTool('execute', { code: 'return 1' });
  const kills = JSON.parse(textOf(after)).watchdogKills;
  assert.ok(kills.count >= 1);
  assert.match(kills.note, /ABORTED by the watchdog/);
});

test('execute lists the tool calls its code made, and a long run is collected with wait', async () => {
  const called = await callTool('execute', {
    code: "entity.spawn('SdkRoot') local r = tools.entityOps.roots('SdkRoot') return r.ok",
  });
  const answer = JSON.parse(textOf(called));
  assert.equal(answer.result, true);
  assert.deepEqual(answer.toolResults.map((r) => [r.tool, r.ok]), [['entityOps.roots', true]]);

  const started = await callTool('execute', {
    code: "local gate = __shared_table('sdkWait') while not gate.go do task.wait() end return 'waited'",
  });
  const running = JSON.parse(textOf(started));
  assert.equal(running.status, 'running');
  assert.equal(running.location, `/runtime/tasks/active/${running.taskId}`);
  await execute("__shared_table('sdkWait').go = true");
  const collected = await callTool('wait', { taskId: running.taskId, timeout_secs: 5 });
  assert.ok(!collected.isError, textOf(collected));
  assert.equal(JSON.parse(textOf(collected)).result, 'waited');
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

test('the scene tools load a scene file, save the live layer into it and revert to it', async () => {
  const path = '/vorn/source/scenes/sdk_arena.scene/scene.json';
  const written = await callTool('write_file', {
    path,
    content: '{"format":"scene","version":7,"entities":[{"id":"sdk_floor","name":"SdkFloor"}]}',
  });
  assert.ok(!written.isError, textOf(written));
  assert.deepEqual(await execute("task.wait() return tools.scene.load('sdk_arena').value"), { loaded: 'sdk_arena' });
  assert.equal(await execute("return entity.find('SdkFloor') ~= nil"), true);

  await execute("entity.spawn('SdkCrate')");
  assert.deepEqual(await execute("return tools.scene.save('sdk_arena').value"), { scene: 'sdk_arena' });
  const names = JSON.parse(textOf(await callTool('read_file', { path }))).entities.map((e) => e.name).sort();
  assert.deepEqual(names, ['SdkCrate', 'SdkFloor']);

  await execute("entity.spawn('SdkJunk')");
  const reverted = await execute(
    "local answer = tools.scene.revert().value task.wait() task.wait() " +
      "return { answer.discarded, entity.find('SdkJunk') == nil, entity.find('SdkCrate') ~= nil }",
  );
  assert.deepEqual(reverted, [true, true, true]);
});

test('the shell tool lists the VFS', async () => {
  const listed = await callTool('bash', { command: 'ls /vorn/source' });
  assert.ok(!listed.isError, textOf(listed));
  assert.match(textOf(listed), /sdk_probe\.luau/);
  const refused = await callTool('bash', { command: 'ls /vorn/nowhere' });
  assert.equal(refused.isError, true);
  assert.match(textOf(refused), /^exit code 1: ls: cannot access/);
});

test('capture saves a PNG of the headless frame to the VFS and returns it', async () => {
  const shot = await callTool('capture', { format: 'png', save_path: '/source/tmp/frame.png' });
  assert.ok(!shot.isError, textOf(shot));
  const image = shot.content.find((part) => part.type === 'image');
  assert.equal(image.mimeType, 'image/png');
  assert.equal(JSON.parse(textOf(shot)).savedTo, '/vorn/source/tmp/frame.png');

  const read = await callTool('read_file', { path: '/vorn/source/tmp/frame.png' });
  const saved = read.content.find((part) => part.type === 'image');
  assert.ok(saved, textOf(read));
  assert.equal(saved.data, image.data, 'the saved file is the returned image');
  const { width, height, channels, pixels } = decodePng(Buffer.from(saved.data, 'base64'));
  assert.ok(width > 0 && height > 0);
  // A frame never drawn reads back as zeros; a drawn one is opaque and cleared to the
  // world's background at least.
  let drawn = 0;
  for (let i = 0; i < pixels.length; i += channels) {
    const opaque = channels === 3 || pixels[i + 3] === 255;
    if (opaque && pixels[i] + pixels[i + 1] + pixels[i + 2] > 0) ++drawn;
  }
  assert.equal(drawn, width * height, 'every pixel of the frame was drawn');
});

test('capture refuses what it cannot render with a message naming why', async () => {
  const cases = [
    [{ source: 'camera' }, "capture: source='camera' requires a 'camera' entity ref argument"],
    [{ source: 'sky' }, "capture: unknown source 'sky' (expected one of: main, editor, screen, viewport, camera, entity, position, ui_window)"],
    [{ source: 'ui_window', screen: 's' }, "capture: source='ui_window' requires both 'screen' and 'window' arguments"],
    [{ screen: 'tools', window: 'w' }, 'capture.oneshot returned nil (likely entity not found or camera setup failed)'],
    [{ mode: 'video' }, "Video capture is not yet implemented. Use mode='collage' for a time-sampled grid of frames."],
  ];
  for (const [args, message] of cases) {
    const refused = await callTool('capture', args);
    assert.ok(refused.isError, JSON.stringify(args));
    assert.equal(textOf(refused), message);
  }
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

// The IDE server's lockfile, once the server has written it.
async function ideLockfile() {
  const folder = join(dataDir, 'claude', 'ide');
  for (let attempt = 0; attempt < 400; ++attempt) {
    const found = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.lock')) : [];
    if (found.length === 1)
      return { port: Number(found[0].slice(0, -5)), ...JSON.parse(readFileSync(join(folder, found[0]), 'utf8')) };
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail('no IDE lockfile');
}

function rawGet(idePort, path, headers) {
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port: idePort, path, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

test('a coding agent attaches to the IDE server over server-sent events', async () => {
  const lock = await ideLockfile();
  assert.equal(lock.ideName, 'Vorn Engine');
  assert.equal(lock.pid, child.pid);
  assert.deepEqual(lock.workspaceFolders, ['/vorn/source']);
  assert.equal(await rawGet(lock.port, '/sse', {}), 401);
  assert.equal(await rawGet(lock.port, '/sse', { 'x-claude-code-ide-authorization': 'wrong' }), 401);

  const ide = new Client({ name: 'vorn-ide-conformance', version: '1.0.0' });
  const pushed = [];
  let wake = () => {};
  ide.fallbackNotificationHandler = async (notification) => {
    pushed.push(notification);
    wake();
  };
  await ide.connect(new SSEClientTransport(new URL(`http://127.0.0.1:${lock.port}/sse`), {
    requestInit: { headers: { 'x-claude-code-ide-authorization': lock.authToken } },
  }));
  try {
    assert.equal(ide.getServerVersion().name, 'vorn-engine');
    const { tools } = await ide.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), ['getDiagnostics', 'executeCode']);
    assert.deepEqual(tools[1].inputSchema.required, ['code']);

    const run = await ide.callTool({ name: 'executeCode', arguments: { code: 'return 6 * 7' } },
      undefined, { timeout: 60000 });
    assert.ok(!run.isError, textOf(run));
    assert.match(textOf(run), /42/);

    // A broken source is reported when asked for, and pushed without being asked.
    const path = '/vorn/source/ide_probe.luau';
    await callTool('write_file', { path, content: 'local x = (\n' });
    const asked = await ide.callTool({ name: 'getDiagnostics', arguments: { uri: `file://${path}` } });
    assert.ok(!asked.isError, textOf(asked));
    const files = JSON.parse(textOf(asked));
    assert.equal(files.length, 1);
    assert.equal(files[0].uri, path);
    assert.equal(files[0].diagnostics[0].severity, 1);
    assert.equal(files[0].diagnostics[0].source, 'vorn-lsp');

    const pushedFor = () => pushed.find((n) => n.method === 'textDocument/publishDiagnostics' &&
      n.params.uri === path && n.params.diagnostics.length > 0);
    const deadline = Date.now() + 10000;
    while (!pushedFor() && Date.now() < deadline)
      await new Promise((resolve) => { wake = resolve; setTimeout(resolve, 250); });
    assert.ok(pushedFor(), `no findings pushed for ${path}: ${JSON.stringify(pushed)}`);
  } finally {
    await ide.close();
  }
});

// Last, because from here on every failed answer carries the roster.
test('once a skill exists the roster rides on the next answer and on every failure', async () => {
  const made = await callTool('execute', {
    code: "__skills.register({ identity = '@builtin::skills/sdk', name = 'sdk', description = 'Probe skill' }) return 1",
  });
  const roster = '--- agent skills \u2014 open one with: agent_skill { name } ---\nsdk - Probe skill\n';
  assert.equal(JSON.parse(textOf(made)).skills, roster);
  assert.equal(JSON.parse(textOf(await callTool('execute', { code: 'return 2' }))).skills, undefined);
  const failed = await callTool('execute', { code: "error('sdk late', 0)" });
  assert.equal(failed.isError, true);
  assert.ok(textOf(failed).endsWith(`\n${roster}`), textOf(failed));
});
