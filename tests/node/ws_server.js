// A WebSocket server of another make for the transport tests.
//
//   node ws_server.js MODE
//
// Listens on 127.0.0.1 on a free port, prints "PORT <n>" on its first line and runs until it
// is killed or its stdin closes. Modes:
//   echo        every message comes back as text; plain HTTP requests get 426
//   fragmented  on connect: one text message in fragments, with a ping between two of them
//   big         on connect: one 20 MiB text message in a single frame; the client's close
//               code is printed as "CLOSED <code>"
//   ping        on connect: a ping "hello"; the pong's payload comes back in a text message
//   close       on connect: a close frame (1000, "bye"); the client's answer code is printed
//               as "CLOSED <code>"
//   key         on connect: the request's Sec-WebSocket-Key as a text message
//   wait        sends nothing; the client's close code is printed as "CLOSED <code>"
//   bad-text    on connect: a text message whose bytes are not UTF-8; the client's close
//               code is printed as "CLOSED <code>"
//   raw         a plain TCP server answering the upgrade request by its path:
//               /bad-accept:  101 with a wrong Sec-WebSocket-Accept
//               /forbidden:   403 with a short body
//               /short-close: a proper 101, then a close frame with a 1-byte payload; the
//                             status of the client's close frame is printed as "CLOSED <code>"
'use strict';

const crypto = require('crypto');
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
      if (path === '/short-close') {
        if (socket.upgraded) {
          // The client's frame: 0x88, 0x80 | length, a 4-byte mask, the masked status.
          const frame = Buffer.from(head.slice(head.indexOf('\r\n\r\n') + 4), 'latin1');
          if (frame.length < 8) return;
          const status = ((frame[6] ^ frame[2]) << 8) | (frame[7] ^ frame[3]);
          process.stdout.write(`CLOSED ${status}\n`);
          socket.end();
          return;
        }
        socket.upgraded = true;
        const key = /Sec-WebSocket-Key: *(\S+)/i.exec(head)[1];
        const accept = crypto.createHash('sha1')
          .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\n' +
                     'Upgrade: websocket\r\nConnection: Upgrade\r\n' +
                     `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.write(Buffer.from([0x88, 0x01, 0x00]));
      } else if (path === '/bad-accept') {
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
        ws.on('close', (code) => process.stdout.write(`CLOSED ${code}\n`));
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
      case 'wait':
        ws.on('close', (code) => process.stdout.write(`CLOSED ${code}\n`));
        break;
      case 'bad-text':
        ws.on('close', (code) => process.stdout.write(`CLOSED ${code}\n`));
        ws.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: false });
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
