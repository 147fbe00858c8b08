// Opened with query keys a to e, this page applies a proxy and closes its own tab:
// a = http, https, socks4, socks5, direct or system (empty switches the proxy off),
// b = host, c = port, d = user name, e = password for the proxy's login.
// Opened from the toolbar without a query, it shows the proxy in force.
'use strict';

const kServerModes = ['http', 'https', 'socks4', 'socks5'];

function configFor(mode, host, port) {
  if (mode === 'direct') return { mode: 'direct' };
  if (mode === 'system') return { mode: 'system' };
  if (!kServerModes.includes(mode) || !host) return null;
  const server = { scheme: mode, host: host };
  const portNumber = Number.parseInt(port, 10);
  if (portNumber > 0 && portNumber < 65536) server.port = portNumber;
  return { mode: 'fixed_servers', rules: { singleProxy: server } };
}

async function applyQuery(query) {
  const mode = query.get('a') || '';
  const config = configFor(mode, query.get('b') || '', query.get('c') || '');
  // The login stays in memory only; it is gone when the browser ends.
  await chrome.storage.session.set({ proxyUser: query.get('d') || '', proxyPass: query.get('e') || '' });
  if (config === null) {
    await chrome.proxy.settings.clear({ scope: 'regular' });
  } else {
    await chrome.proxy.settings.set({ value: config, scope: 'regular' });
  }
}

async function closeOwnTab() {
  const tab = await chrome.tabs.getCurrent();
  if (tab && tab.id !== undefined) {
    await chrome.tabs.remove(tab.id);
  } else {
    window.close();
  }
}

async function showCurrent() {
  const current = await chrome.proxy.settings.get({});
  const value = current.value || {};
  const server = value.rules && value.rules.singleProxy;
  document.getElementById('status').textContent = server
    ? `${server.scheme} ${server.host}${server.port ? ':' + server.port : ''}`
    : value.mode || 'system';
}

async function main() {
  const query = new URLSearchParams(location.search);
  if (!query.has('a')) {
    await showCurrent();
    return;
  }
  // Keep the login out of the tab's address as soon as it is read.
  history.replaceState(null, '', location.pathname);
  try {
    await applyQuery(query);
  } finally {
    await closeOwnTab();
  }
}

main();
