// Deno's WebTransport client against a relay: one datagram round trip, one reliable payload on
// its own stream, then the first framed stream the relay opens back.
// Usage: deno run --unstable-net --allow-net --cert CA --v8-flags=--expose-gc client.ts URL
const url = Deno.args[0];
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
const gc = () => (globalThis as unknown as { gc?: () => void }).gc?.();

const wt = new WebTransport(url);
await wt.ready;
console.log("ready");

const datagrams = wt.datagrams.writable.getWriter();
const echoes = wt.datagrams.readable.getReader();
await datagrams.write(new TextEncoder().encode("ping"));
const echo = await echoes.read();
console.log(`echo ${new TextDecoder().decode(echo.value)}`);

// Deno sends a stream's FIN only once its writer is collected: keep no reference to it.
async function sendReliable(bytes: Uint8Array) {
  const stream = await wt.createBidirectionalStream();
  const writer = stream.writable.getWriter();
  await writer.write(bytes);
  await writer.close();
}
await sendReliable(new TextEncoder().encode("from deno"));
await new Promise((resolve) => setTimeout(resolve, 0));
gc();
console.log("sent");

const incoming = wt.incomingBidirectionalStreams.getReader();
const { value: back } = await incoming.read();
const chunks: Uint8Array[] = [];
for await (const chunk of back!.readable) chunks.push(chunk);
const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
let at = 0;
for (const chunk of chunks) {
  all.set(chunk, at);
  at += chunk.length;
}
console.log(`stream ${hex(all)}`);
wt.close({ closeCode: 7, reason: "deno done" });
await wt.closed.catch(() => {});
console.log("closed");
