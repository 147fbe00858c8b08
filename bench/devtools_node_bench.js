// The same "Runtime.evaluate" of "1+1" round trips as devtools_bench, made by a plain node
// WebSocket client (the ws package of tests/node), for comparison.
//
//   node bench/devtools_node_bench.js --port 9222 [--rounds 2000]
//
// Opens a tab of its own, sends one command at a time and waits for its answer, closes the
// tab, and prints the median, p90 and p99 in microseconds as JSON.
'use strict';

const http = require('http');
const { openDevtoolsSocket } = require('./devtools_node_socket');

const kWarmUpRounds = 50;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0) return fallback;
  const value = Number.parseInt(process.argv[at + 1], 10);
  if (!(value > 0)) throw new Error(`bad value for ${name}`);
  return value;
}

function endpoint(port, method, address) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: address }, (reply) => {
      let body = '';
      reply.setEncoding('utf8');
      reply.on('data', (piece) => { body += piece; });
      reply.on('end', () => resolve(body));
    });
    request.on('error', reject);
    request.end();
  });
}

function summarise(samples) {
  samples.sort((a, b) => a - b);
  const rank = (p) => {
    const index = Math.min(Math.max(Math.ceil(p * samples.length), 1), samples.length);
    return Math.round(samples[index - 1] * 10) / 10;
  };
  return { median_us: rank(0.5), p90_us: rank(0.9), p99_us: rank(0.99) };
}

async function main() {
  const port = option('--port', 0);
  const rounds = option('--rounds', 2000);
  if (!port) throw new Error('usage: node devtools_node_bench.js --port N [--rounds N]');

  const target = JSON.parse(await endpoint(port, 'PUT', '/json/new'));
  const connection = await openDevtoolsSocket(target.webSocketDebuggerUrl);
  const evaluate = () => connection.send('Runtime.evaluate', { expression: '1+1' });

  for (let i = 0; i < kWarmUpRounds; ++i) await evaluate();
  const samples = [];
  for (let i = 0; i < rounds; ++i) {
    const start = process.hrtime.bigint();
    const answer = await evaluate();
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
    if (!answer.result) throw new Error(`no result: ${JSON.stringify(answer)}`);
  }
  connection.close();
  await endpoint(port, 'GET', `/json/close/${target.id}`);

  const result = { client: 'node ws', evaluate: { rounds, ...summarise(samples) } };
  process.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
}

main().catch((error) => {
  process.stderr.write(`devtools_node_bench: ${error.message}\n`);
  process.exit(1);
});
