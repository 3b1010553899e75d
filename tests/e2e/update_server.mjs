// A local HTTPS server posing as the update host for the automation twin
// (which connects to it instead of the real host and trusts its certificate;
// the certificate names the loopback address too, the identity checked).
// Journeys set `handler` to answer, or `stall` to accept connections and
// never speak, and read `requests` to see what arrived.
import { execFileSync } from 'node:child_process';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const updateHost = 'updates.quiltbox.io';

export async function startUpdateServer(dir) {
  const key = join(dir, 'update-key.pem');
  const cert = join(dir, 'update-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', `/CN=${updateHost}`, '-addext', `subjectAltName=DNS:${updateHost},IP:127.0.0.1`], { stdio: 'ignore' });

  const state = {
    requests: [],
    stall: false,
    handler: (req, res) => { res.writeHead(404); res.end(); },
    reset() {
      this.requests = [];
      this.stall = false;
      this.handler = (req, res) => { res.writeHead(404); res.end(); };
    },
  };
  const https = createHttpsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    state.requests.push({ method: req.method, url: req.url, headers: req.headers });
    // One request per connection, so that every request meets the current mode.
    res.setHeader('connection', 'close');
    state.handler(req, res);
  });
  const held = new Set();
  const front = createTcpServer((socket) => {
    if (state.stall) {
      held.add(socket);
      socket.on('close', () => held.delete(socket));
      socket.on('error', () => {});
      return;
    }
    https.emit('connection', socket);
  });
  await new Promise((ok) => front.listen(0, '127.0.0.1', ok));
  state.address = `127.0.0.1:${front.address().port}`;
  state.caFile = cert;
  state.close = () => {
    for (const s of held) s.destroy();
    front.close();
    https.close();
  };
  return state;
}
