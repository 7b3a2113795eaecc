// The IPC measurements, run in the webview of the shell or of the IPC floor. The page learns the harness's
// port (from the "port" query parameter in the floor, from runtime_connection in the shell, whose fake
// runtime announces the harness's port), takes its settings from the harness, asks the harness to read the
// program's memory around the large calls, and posts every figure to the harness as JSON.
import { invoke } from './quorval-ipc.js';

const IPC_URL = 'quorval-ipc://localhost/';
// Characters a Base64 text is made of, less "/", so that a basename of the text is the whole text.
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=';

const state = document.getElementById('state');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function harnessPort() {
  const given = new URLSearchParams(location.search).get('port');
  if (given) return Number(given);
  let last = 'no attempt';
  for (let attempt = 0; attempt < 40; ++attempt) {
    try {
      return (await invoke('runtime_connection')).port;
    } catch (error) {
      last = error.message;
      await sleep(250);
    }
  }
  throw new Error(`runtime_connection kept failing: ${last}`);
}

// The smallest step performance.now() takes here, in ms. WebKit coarsens it to whole milliseconds, more than
// one call takes, so single calls are timed on its edges (see `timed`).
function timerStep() {
  let step = Infinity;
  let previous = performance.now();
  for (let i = 0; i < 200000; ++i) {
    const now = performance.now();
    if (now > previous) step = Math.min(step, now - previous);
    previous = now;
  }
  return step;
}

// Spins until performance.now() takes its next step: the new value, and how many reads it took.
function toEdge() {
  const from = performance.now();
  let reads = 0;
  let now;
  while ((now = performance.now()) === from) ++reads;
  return { edge: now, reads };
}

// Reads of performance.now() per ms, the median over whole steps.
function readsPerMs(step) {
  toEdge();
  const rates = [];
  for (let i = 0; i < 60; ++i) rates.push(toEdge().reads / step);
  return rates.sort((a, b) => a - b)[rates.length >> 1];
}

// The duration of `call()` in ms, finer than the clock's step: the call starts right on an edge of the clock,
// and once it is answered the reads until the next edge tell, at the calibrated rate, how much of the last
// step had already gone by.
async function timed(call, clock) {
  const start = toEdge().edge;
  await call();
  const { edge, reads } = toEdge();
  return edge - start - Math.min(reads / clock.rate, clock.step);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(latencies) {
  const sorted = Float64Array.from(latencies).sort();
  const total = sorted.reduce((a, b) => a + b, 0);
  return {
    calls: sorted.length,
    median_ms: percentile(sorted, 50),
    p90_ms: percentile(sorted, 90),
    p99_ms: percentile(sorted, 99),
    max_ms: sorted[sorted.length - 1],
    mean_ms: total / sorted.length,
  };
}

async function trivial(command, args, settings, step) {
  const call = () => invoke(command, args);
  for (let i = 0; i < settings.warmup; ++i) await call();
  // Back to back, as a page calling in a loop: the total only.
  let started = performance.now();
  for (let i = 0; i < settings.sequential; ++i) await call();
  const back_to_back_ms = performance.now() - started;
  // One at a time, each timed on the clock's edges; the rate is calibrated again every 1000 calls.
  const latencies = new Float64Array(settings.sequential);
  const clock = { step, rate: 0 };
  for (let i = 0; i < settings.sequential; ++i) {
    if (i % 1000 === 0) clock.rate = readsPerMs(step);
    latencies[i] = await timed(call, clock);
  }
  const sequential = { ...summary(latencies), back_to_back_ms };
  const concurrent = [];
  for (let round = 0; round < settings.concurrent_rounds; ++round) {
    started = performance.now();
    await Promise.all(Array.from({ length: settings.concurrent }, call));
    concurrent.push(performance.now() - started);
  }
  return { command, sequential, concurrent_calls: settings.concurrent, concurrent_ms: concurrent };
}

// A pseudo-random text of `length` characters of ALPHABET, as an 85 MB Base64 payload would be.
function bigText(length) {
  let seed = 12345;
  let block = '';
  for (let i = 0; i < 1 << 20; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    block += ALPHABET[(seed >>> 16) % ALPHABET.length];
  }
  const text = block.repeat(Math.floor(length / block.length)) + block.slice(0, length % block.length);
  // Flattened once here, so no call below pays for joining the pieces.
  text.charCodeAt(length - 1);
  return text;
}

// Asks the harness to read the program's memory; resolves once it has.
async function phase(base, name) {
  const response = await fetch(`${base}/phase`, { method: 'POST', body: name });
  return response.json();
}

// How the answer's body can be read: as the client reads it (text, then JSON.parse), or otherwise.
const READERS = {
  text: async (response) => JSON.parse(await response.text()),
  json: (response) => response.json(),
  bytes: async (response) => JSON.parse(new TextDecoder().decode(await response.arrayBuffer())),
};

// One request timed step by step: the body made, the answer's head back (for the IPC scheme the shell has the
// whole answer by then), the body read into a value. `args` null: a GET without a body.
async function stepwise(url, args, reader = 'text') {
  const t0 = performance.now();
  const body = args === null ? undefined : JSON.stringify(args);
  const t1 = performance.now();
  const init = args === null ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body };
  const response = await fetch(url, init);
  const t2 = performance.now();
  const value = await READERS[reader](response);
  const t3 = performance.now();
  return { value, steps_ms: { stringify: t1 - t0, until_head: t2 - t1, read_body: t3 - t2, total: t3 - t0 } };
}

async function large(base, settings) {
  const text = bigText(settings.large_chars);
  const runs = [];
  for (let run = 0; run < settings.large_runs; ++run) {
    state.textContent = `large call ${run + 1}`;
    const entry = {};

    // The request direction: 85 MB to the shell, a boolean back.
    await phase(base, 'request');
    let t0 = performance.now();
    await invoke('plugin:path|is_absolute', { path: text });
    entry.request_ms = performance.now() - t0;
    entry.request_memory = await phase(base, 'request-done');

    // Both directions: 85 MB to the shell and the same 85 MB back as the value.
    await phase(base, 'round-trip');
    t0 = performance.now();
    const value = await invoke('plugin:path|basename', { path: text });
    entry.round_trip_ms = performance.now() - t0;
    entry.round_trip_memory = await phase(base, 'round-trip-done');
    entry.reply_intact = typeof value === 'string' ? value === text : value.path === text;

    const ipc = (command) => IPC_URL + encodeURIComponent(command);
    entry.round_trip_steps_ms = (await stepwise(ipc('plugin:path|basename'), { path: text })).steps_ms;
    entry.request_steps_ms = (await stepwise(ipc('plugin:path|is_absolute'), { path: text })).steps_ms;
    for (const reader of ['json', 'bytes']) {
      const other = await stepwise(ipc('plugin:path|basename'), { path: text }, reader);
      entry[`round_trip_${reader}_steps_ms`] = other.steps_ms;
    }
    // The same text from the harness over loopback HTTP, where WebKit reads the answer from a socket.
    const http = await stepwise(`${base}/large`, null);
    entry.http_steps_ms = http.steps_ms;
    entry.http_intact = http.value.length === text.length;
    runs.push(entry);
  }
  return { chars: settings.large_chars, runs };
}

async function main() {
  let base = null;
  const results = { load_ms: window.benchPageStart };
  try {
    base = `http://127.0.0.1:${await harnessPort()}`;
    const settings = await (await fetch(`${base}/settings`)).json();
    results.timer_step_ms = timerStep();
    results.trivial = [];
    for (const [command, args] of settings.trivial) {
      state.textContent = `${command}`;
      results.trivial.push(await trivial(command, args, settings, results.timer_step_ms));
    }
    if (settings.large_runs > 0) results.large = await large(base, settings);
  } catch (error) {
    results.error = `${error.name}: ${error.message}`;
  }
  state.textContent = 'reported';
  if (base) await fetch(`${base}/report`, { method: 'POST', body: JSON.stringify(results) });
}

main();
