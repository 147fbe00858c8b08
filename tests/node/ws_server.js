// A WebSocket server of another make for the transport tests.
//
//   node ws_server.js MODE
//
// Listens on 127.0.0.1 on a free port, prints "PORT <n>" on its first line and runs until it
// is killed or its stdin closes. Modes:
//   echo        every message comes back as text; plain HTTP requests get 426
//   fragmented  on connect: one text message in fragments, with a ping between two of them
//   big         on connect: one 20 MiB text message in a single frame
//   ping        on connect: a ping "hello"; the pong's payload comes back in a text message
//   close       on connect: a close frame (1000, "bye"); the client's answer code is printed
//               as "CLOSED <code>"
//   key         on connect: the request's Sec-WebSocket-Key as a text message
//   raw         a plain TCP server answering the upgrade request by its path:
//               /bad-accept: 101 with a wrong Sec-WebSocket-Accept
//               /forbidden:  403 with a short body
'use strict';

const http = require('http');
const net = require('net');
const { WebSocketServer } = require('ws');

const mode = process.argv[2] || 'echo';

function announce(server) {
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`PORT ${server.address().port}\n`);
  });
}

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

if (mode === 'raw') {
  const server = net.createServer((socket) => {
    let head = '';
    socket.on('data', (chunk) => {
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      const path = head.split(' ')[1];
      if (path === '/bad-accept') {
        socket.end('HTTP/1.1 101 Switching Protocols\r\n' +
                   'Upgrade: websocket\r\nConnection: Upgrade\r\n' +
                   'Sec-WebSocket-Accept: dGhpcyBpcyBub3QgdGhlIGFjY2VwdA==\r\n\r\n' +
                   '\x81\x0b{"id":1234}');
      } else {
        socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden');
      }
    });
    socket.on('error', () => {});
  });
  announce(server);
} else {
  // Plain requests get what a WebSocket-only server answers.
  const server = http.createServer((request, response) => {
    response.writeHead(426, { 'Content-Type': 'text/plain' });
    response.end('Upgrade Required');
  });
  const wss = new WebSocketServer({ server, maxPayload: 64 * 1024 * 1024 });
  wss.on('connection', (ws, request) => {
    ws.on('error', () => {});
    switch (mode) {
      case 'echo':
        ws.on('message', (data) => ws.send(data.toString('utf8')));
        break;
      case 'fragmented':
        ws.send('{"id":7,', { fin: false });
        ws.ping('between');
        ws.send('"result":', { fin: false });
        ws.send('{"joined":true}}', { fin: true });
        break;
      case 'big': {
        const filler = 'x'.repeat(20 * 1024 * 1024);
        ws.send(`{"id":9,"result":{"data":"${filler}"}}`);
        break;
      }
      case 'ping':
        ws.on('pong', (payload) => ws.send(`{"id":3,"result":{"pong":"${payload}"}}`));
        ws.ping('hello');
        break;
      case 'close':
        ws.on('close', (code) => process.stdout.write(`CLOSED ${code}\n`));
        ws.close(1000, 'bye');
        break;
      case 'key':
        ws.send(`{"id":5,"result":{"key":"${request.headers['sec-websocket-key']}"}}`);
        break;
      default:
        ws.close(1011, 'unknown mode');
    }
  });
  announce(server);
}
