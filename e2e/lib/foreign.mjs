// A page of another origin on loopback, for frames and links that must not
// reach the host: serves the given pages by path and collects what their
// scripts POST to /report.
import { createServer } from 'node:http';
import { once } from 'node:events';

export async function startForeignServer(pages, fallback = '<p>foreign page</p>') {
  const reports = [];
  const server = createServer((req, res) => {
    if (req.url === '/report') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        reports.push(JSON.parse(body));
        res.writeHead(204, { 'access-control-allow-origin': '*' }).end();
      });
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' }).end(pages[req.url] ?? fallback);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    reports,
    close: () => server.close(),
  };
}
