// The DevTools connection of the benches' node clients (the ws package of tests/node): one raw
// WebSocket, commands that resolve with their answers, and events handed to a callback.
'use strict';

const path = require('path');
const WebSocket = require(path.join(__dirname, '..', 'tests', 'node', 'node_modules', 'ws'));

// Opens `url`. `onEvent(message, post)` gets every message without an id; `post` sends a
// command without waiting for its answer.
async function openDevtoolsSocket(url, onEvent = () => {}) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  let nextId = 0;
  const waiting = new Map();
  const post = (method, params = {}) => {
    socket.send(JSON.stringify({ id: ++nextId, method, params }));
  };
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.id === undefined) {
      onEvent(message, post);
      return;
    }
    const resolve = waiting.get(message.id);
    if (resolve) {
      waiting.delete(message.id);
      resolve(message);
    }
  });
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = ++nextId;
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });
  return { send, post, close: () => socket.close() };
}

module.exports = { openDevtoolsSocket };
