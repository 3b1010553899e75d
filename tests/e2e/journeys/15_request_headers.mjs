// The page sets only harmless request headers: any other is refused by name
// before anything is sent, so a request cannot be steered to another site
// behind the update host's address or framed differently.
import assert from 'node:assert/strict';

export const name = 'request headers: a short list is sent, the rest are refused by name';

const url = 'https://updates.quiltbox.io/quiltbox/latest.json';

function fetchWith(app, id, headers) {
  return app.invoke('http.fetch', { id, url, method: 'GET', headers, connectTimeout: 10000 });
}

export default async function ({ app, updateServer }) {
  updateServer.handler = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end('{}');
  };
  const allowed = {
    Accept: 'application/json', 'accept-language': 'en', 'Cache-Control': 'no-cache',
    'If-Modified-Since': 'Tue, 01 Dec 2026 00:00:00 GMT', 'IF-NONE-MATCH': '"abc"',
  };
  const answer = await fetchWith(app, 1, allowed);
  assert.equal(answer.ok?.status, 200, JSON.stringify(answer));
  const sent = updateServer.requests[0].headers;
  assert.equal(sent.host, 'updates.quiltbox.io');
  for (const [key, value] of Object.entries(allowed)) assert.equal(sent[key.toLowerCase()], value, key);

  updateServer.requests = [];
  const list = 'Accept, Accept-Language, Cache-Control, If-Modified-Since and If-None-Match';
  const refused = [
    ['Host', 'other.example'], ['host', 'other.example'], ['Content-Length', '5'], ['Transfer-Encoding', 'chunked'],
    ['Connection', 'Upgrade'], ['Upgrade', 'websocket'], ['Expect', '100-continue'], ['User-Agent', 'x'],
    ['Cookie', 'a=b'], ['Authorization', 'Basic eDp5'], ['X-Forwarded-Host', 'other.example'],
  ];
  for (const [key, value] of refused) {
    assert.deepEqual(await fetchWith(app, 2, { 'Cache-Control': 'no-cache', [key]: value }), {
      error: `invalid args \`headers\` for command \`http.fetch\`: the header "${key}" is not allowed; allowed are ${list}`,
      isError: true,
    }, key);
  }
  assert.deepEqual(updateServer.requests, []);

  // The program still answers, and still sends what it may.
  const again = await fetchWith(app, 3, { 'Cache-Control': 'no-cache' });
  assert.equal(again.ok?.status, 200, JSON.stringify(again));
  assert.equal(updateServer.requests.length, 1);
}
