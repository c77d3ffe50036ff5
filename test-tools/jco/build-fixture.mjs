// Builds component fixtures for the wasm library's tests (run by CMake at build time):
//   node build-fixture.mjs parse <component.wat> <out.wasm>
//   node build-fixture.mjs component <core.wasm|core.wat> <wit file> <world> <out.wasm> [reactor]
// `component` embeds the WIT into the core module and makes a component of it, with the
// WASI reactor adapter when asked.
import { readFile, writeFile } from 'node:fs/promises';
import { parse, componentEmbed, componentNew } from '@bytecodealliance/jco-transpile/wasm-tools';

const [mode, ...args] = process.argv.slice(2);

async function coreBytes(path) {
  if (path.endsWith('.wat')) return parse(await readFile(path, 'utf8'));
  return new Uint8Array(await readFile(path));
}

try {
  if (mode === 'parse') {
    const [input, output] = args;
    await writeFile(output, await parse(await readFile(input, 'utf8')));
  } else if (mode === 'component') {
    const [input, wit, world, output, adapter] = args;
    const witSource = await readFile(wit, 'utf8');
    const embedded = await componentEmbed({ binary: await coreBytes(input), witSource, world });
    const adapters = [];
    if (adapter === 'reactor') {
      // the package's exports map hides lib/, so the adapter is found next to this script
      const path = new URL(
        './node_modules/@bytecodealliance/jco/lib/wasi_snapshot_preview1.reactor.wasm',
        import.meta.url,
      );
      adapters.push(['wasi_snapshot_preview1', new Uint8Array(await readFile(path))]);
    }
    await writeFile(output, await componentNew(embedded, adapters));
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
} catch (e) {
  console.error(`build-fixture ${mode} ${args.join(' ')}: ${e?.message ?? e}`);
  process.exit(1);
}
