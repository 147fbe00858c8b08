// Applies the proxy that the launcher wrote into this script, and answers the proxy's
// authentication requests with the credentials given for it.
'use strict';

// The launcher replaces the settings marker below with a JSON object and the mode marker
// with one of http, https, socks4, socks5, direct or system. Until then the script holds
// no settings and leaves the browser's proxy alone.
function launchSettings() {
  try {
    return peizhiwenben1;
  } catch (notConfigured) {
    return null;
  }
}
const launchMode = 'peizhiwenben2';

const kServerModes = ['http', 'https', 'socks4', 'socks5'];

// A proxy configuration for chrome.proxy from a mode name and a server.
function proxyConfig(mode, host, port, bypassList) {
  if (mode === 'direct') return { mode: 'direct' };
  if (mode === 'system') return { mode: 'system' };
  if (!kServerModes.includes(mode) || !host) return null;
  const rules = { singleProxy: { scheme: mode, host: host } };
  const portNumber = Number.parseInt(port, 10);
  if (portNumber > 0 && portNumber < 65536) rules.singleProxy.port = portNumber;
  if (bypassList && bypassList.length > 0) rules.bypassList = bypassList;
  return { mode: 'fixed_servers', rules: rules };
}

function serverOfSettings(settings, mode) {
  if (mode === 'http') return [settings.http_host, settings.http_port];
  if (mode === 'https') return [settings.https_host, settings.https_port];
  return [settings.socks_host, settings.socks_port];
}

function splitBypassList(text) {
  return String(text || '')
    .split(/[,;\s]+/)
    .filter((entry) => entry.length > 0);
}

async function applyLaunchSettings() {
  const settings = launchSettings();
  if (settings === null || typeof settings !== 'object') return;
  const mode = launchMode;
  const [host, port] = serverOfSettings(settings, mode);
  const config = proxyConfig(mode, host, port, splitBypassList(settings.bypasslist));
  if (config === null) return;
  const auth = settings.auth || {};
  await chrome.storage.session.set({ proxyUser: auth.user || '', proxyPass: auth.pass || '' });
  await chrome.proxy.settings.set({ value: config, scope: 'regular' });
}

chrome.runtime.onInstalled.addListener(() => applyLaunchSettings());
chrome.runtime.onStartup.addListener(() => applyLaunchSettings());

// Requests already answered once: a rejected login is not offered again and again.
const answeredRequests = new Set();
chrome.webRequest.onCompleted.addListener((details) => answeredRequests.delete(details.requestId), {
  urls: ['<all_urls>'],
});
chrome.webRequest.onErrorOccurred.addListener((details) => answeredRequests.delete(details.requestId), {
  urls: ['<all_urls>'],
});

// Credentials go only to the proxy, never to a site that asks for a login.
chrome.webRequest.onAuthRequired.addListener(
  (details, answer) => {
    if (!details.isProxy || answeredRequests.has(details.requestId)) {
      answer({});
      return;
    }
    answeredRequests.add(details.requestId);
    chrome.storage.session.get(['proxyUser', 'proxyPass']).then((stored) => {
      if (stored.proxyUser) {
        answer({ authCredentials: { username: stored.proxyUser, password: stored.proxyPass || '' } });
      } else {
        answer({});
      }
    });
  },
  { urls: ['<all_urls>'] },
  ['asyncBlocking']
);
