// A real OpenID provider on 127.0.0.1: serves its discovery document on a port
// (OIDC_PORT, else a free one) and prints "listening <port>" once it is ready.
//
// One confidential client signs in with the authorization code flow:
//   OIDC_CLIENT_ID, OIDC_CLIENT_SECRET   its credentials
//   OIDC_REDIRECT_URIS                   comma-separated, registered exactly
//   OIDC_ACCOUNTS                        JSON {"login": ["group", ...]}; a login
//                                        not named has no groups
// The development interactions stand in for a login page: a login form that
// takes any login and password, then a consent form.
import http from 'node:http';
import Provider from 'oidc-provider';

const env = process.env;
const accounts = JSON.parse(env.OIDC_ACCOUNTS || '{}');

function findAccount(ctx, id) {
  return {
    accountId: id,
    async claims() {
      return {
        sub: id,
        name: id,
        preferred_username: id,
        email: `${id}@example.test`,
        email_verified: true,
        groups: accounts[id] || [],
      };
    },
  };
}

const server = http.createServer();
server.listen(Number(env.OIDC_PORT || 0), '127.0.0.1', () => {
  const { port } = server.address();
  const provider = new Provider(`http://127.0.0.1:${port}`, {
    cookies: { keys: ['keepctl-e2e-only'] },
    clients: [{
      client_id: env.OIDC_CLIENT_ID || 'keepctl-test',
      client_secret: env.OIDC_CLIENT_SECRET || 'unused',
      redirect_uris: (env.OIDC_REDIRECT_URIS || 'http://localhost:8250/oidc/callback').split(','),
    }],
    findAccount,
    scopes: ['openid', 'offline_access', 'profile', 'email', 'groups'],
    claims: {
      openid: ['sub'],
      profile: ['name', 'preferred_username'],
      email: ['email', 'email_verified'],
      groups: ['groups'],
    },
    // The groups claim travels in the ID token too, as most providers put it.
    conformIdTokenClaims: false,
  });
  server.on('request', provider.callback());
  process.stdout.write(`listening ${port}\n`);
});
