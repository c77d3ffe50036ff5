// A WebTransport relay on Deno's own HTTP/3 stack, as an independent peer for our client.
// Usage: deno run --unstable-net --allow-net --allow-read --v8-flags=--expose-gc relay.ts CERT KEY
// Prints "listening PORT", then one line per event. It echoes datagrams; once a session has
// sent two reliable payloads (one stream each), it opens one stream back carrying both as
// [u32 LE length][payload] frames.
const [certPath, keyPath] = Deno.args;
const cert = Deno.readTextFileSync(certPath);
const key = Deno.readTextFileSync(keyPath);
const endpoint = new Deno.QuicEndpoint({ hostname: "127.0.0.1", port: 0 });
const listener = endpoint.listen({ cert, key, alpnProtocols: ["h3"] });
console.log(`listening ${endpoint.addr.port}`);

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

async function readAll(readable: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  for await (const chunk of readable) chunks.push(chunk);
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

function frames(payloads: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(payloads.reduce((n, p) => n + 4 + p.length, 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (const payload of payloads) {
    view.setUint32(at, payload.length, true);
    out.set(payload, at + 4);
    at += 4 + payload.length;
  }
  return out;
}

// Keeps no reference to the stream or its writer once written, so gc() can finish it.
async function sendBack(wt: WebTransport, bytes: Uint8Array) {
  const back = await wt.createBidirectionalStream();
  const writer = back.writable.getWriter();
  await writer.write(bytes);
  await writer.close();
}

async function serve(incoming: Deno.QuicIncoming) {
  const conn = await incoming.accept();
  const wt = await Deno.upgradeWebTransport(conn);
  await wt.ready;
  console.log("session");
  wt.closed.then(
    (info) => console.log(`closed ${info.closeCode} ${info.reason}`),
    (err) => console.log(`closed error ${err}`),
  );
  (async () => {
    const reader = wt.datagrams.readable.getReader();
    const writer = wt.datagrams.writable.getWriter();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      console.log(`datagram ${value.length}`);
      await writer.write(value);
    }
  })().catch(() => {});
  const received: Uint8Array[] = [];
  for await (const stream of wt.incomingBidirectionalStreams) {
    const payload = await readAll(stream.readable);
    console.log(`reliable ${hex(payload)}`);
    // Deno frees a stream's slot only once its objects are collected.
    setTimeout(() => (globalThis as unknown as { gc?: () => void }).gc?.(), 0);
    received.push(payload);
    if (received.length === 2) {
      await sendBack(wt, frames(received));
      await new Promise((resolve) => setTimeout(resolve, 0));
      // Deno sends a stream's FIN only once its writer is collected.
      (globalThis as unknown as { gc?: () => void }).gc?.();
      console.log("sent back");
    }
  }
}

for await (const incoming of listener) serve(incoming).catch((err) => console.log(`error ${err}`));
