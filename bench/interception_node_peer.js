// The peer of interception_bench: a plain node client (the ws package of tests/node) that
// holds every image of the bench page and answers each "Fetch.requestPaused" with
// "Fetch.continueRequest" over a raw WebSocket, in the bench's own tab.
//
//   node bench/interception_node_peer.js --port 9222 --target TARGET_ID --pattern '*/r/*'
//
// Reads one page address per line on standard input, loads it the way the bench does
// (navigate, then check every 2 ms until the page and all its images are complete) with the
// pattern held, and writes the milliseconds of each load on a line of its own (-1 when it did
// not finish within 60 s). Ends when standard input does.
'use strict';

const readline = require('readline');
const { openDevtoolsSocket } = require('./devtools_node_socket');

const kLoadLimitMs = 60000;

function option(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) throw new Error(`missing ${name}`);
  return process.argv[at + 1];
}

async function main() {
  const port = option('--port');
  const target = option('--target');
  const pattern = option('--pattern');
  const { send, close } = await openDevtoolsSocket(
    `ws://127.0.0.1:${port}/devtools/page/${target}`, (message, post) => {
      if (message.method === 'Fetch.requestPaused') {
        post('Fetch.continueRequest', { requestId: message.params.requestId });
      }
    });

  const load = async (url) => {
    await send('Fetch.enable', { patterns: [{ urlPattern: pattern, requestStage: 'Request' }] });
    const start = process.hrtime.bigint();
    const elapsed = () => Number(process.hrtime.bigint() - start) / 1e6;
    await send('Page.navigate', { url });
    const check = `document.readyState === 'complete' && location.href === ${JSON.stringify(url)}` +
                  ' && Array.from(document.images).every(i => i.complete)';
    let ms = -1;
    while (elapsed() < kLoadLimitMs) {
      const answer = await send('Runtime.evaluate', { expression: check, returnByValue: true });
      if (answer.result && answer.result.result && answer.result.result.value === true) {
        ms = elapsed();
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
    await send('Fetch.disable');
    return ms;
  };

  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const url = line.trim();
    if (url) process.stdout.write(`${(await load(url)).toFixed(1)}\n`);
  }
  close();
}

main().catch((error) => {
  process.stderr.write(`interception_node_peer: ${error.message}\n`);
  process.exit(1);
});
