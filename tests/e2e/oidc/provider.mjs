// A real OpenID provider on 127.0.0.1: serves its discovery document on a free
// port and prints "listening <port>" once it is ready.
import http from 'node:http';
import Provider from 'oidc-provider';

const server = http.createServer();
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const provider = new Provider(`http://127.0.0.1:${port}`, {
    cookies: { keys: ['keepctl-e2e-only'] },
    clients: [{ client_id: 'keepctl-test', client_secret: 'unused', redirect_uris: ['http://localhost:8250/oidc/callback'] }],
  });
  server.on('request', provider.callback());
  process.stdout.write(`listening ${port}\n`);
});
