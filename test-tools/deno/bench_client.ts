// Deno's WebTransport client in the benchmark loops, timed against the same relay as ours.
// Usage: deno run --unstable-net --allow-net --cert CA --v8-flags=--expose-gc bench_client.ts
//          URL MODE COUNT SIZE
// MODE "datagram": COUNT round trips of SIZE-byte datagrams, then "rtt_us MEAN".
// MODE "reliable": prints "start", then sends COUNT SIZE-byte payloads, each on its own stream
// opened after the previous one was closed; the caller times the relay's receipt.
const [url, mode, countText, sizeText] = Deno.args;
const count = Number(countText);
const size = Number(sizeText);
const gc = () => (globalThis as unknown as { gc?: () => void }).gc?.();

const wt = new WebTransport(url);
await wt.ready;
console.log("ready");
const payload = new Uint8Array(size).fill(0x42);

if (mode === "datagram") {
  const writer = wt.datagrams.writable.getWriter();
  const reader = wt.datagrams.readable.getReader();
  const begin = performance.now();
  for (let i = 0; i < count; ++i) {
    await writer.write(payload);
    await reader.read();
  }
  console.log(`rtt_us ${((performance.now() - begin) * 1000) / count}`);
} else {
  // Deno sends a stream's FIN only once its writer is collected: keep no reference to it.
  // Streams whose FIN is still waiting for a collection hold their slots: wait for one.
  const send = async () => {
    const stream = await wt.createBidirectionalStream({ waitUntilAvailable: true });
    const writer = stream.writable.getWriter();
    await writer.write(payload);
    await writer.close();
  };
  console.log("start");
  for (let i = 0; i < count; ++i) {
    await send();
    gc();
  }
  console.log("sent");
}
// Stay connected until the caller has what it needs and ends the process.
await new Promise(() => {});
