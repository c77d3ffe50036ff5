// The official client against our stand-in service: what the engine's client does, done by
// the reference implementation, so that the stand-in is checked against the protocol as the
// real service speaks it. Run by CTest with the stand-in executable in DBCLIENT_STANDIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createPublicKey, verify } from 'node:crypto';
import {
  DbConnectionBuilder,
  DbConnectionImpl,
  procedureSchema,
  procedures,
  reducerSchema,
  reducers,
  schema,
  t,
  table,
} from 'spacetimedb';

const limit = 10_000;

// The module's tables and calls as generated bindings would describe them.
const worldData = table(
  { name: 'world_data', public: true },
  {
    row_id: t.u64().primaryKey(),
    world_guid: t.string(),
    namespace: t.string(),
    key: t.string(),
    value_json: t.string(),
    updated_at: t.timestamp(),
    updated_by: t.string(),
  }
);
const tablesSchema = schema({ world_data: worldData });
const reducersSchema = reducers(
  reducerSchema('world_data_set', {
    world_guid: t.string(),
    namespace: t.string(),
    key: t.string(),
    value_json: t.string(),
  }),
  reducerSchema('put_text_blob', {
    world_guid: t.string(),
    sha_256: t.string(),
    text: t.string(),
  })
);
const proceduresSchema = procedures(
  procedureSchema(
    'get_text_blob',
    { sha_256: t.string() },
    t.result(t.option(t.string()), t.string())
  )
);
const REMOTE_MODULE = {
  versionInfo: { cliVersion: '2.0.0' },
  tables: tablesSchema.schemaType.tables,
  reducers: reducersSchema.reducersType.reducers,
  ...proceduresSchema,
};

class DbConnection extends DbConnectionImpl {
  static builder = () =>
    new DbConnectionBuilder(REMOTE_MODULE, config => new DbConnection(config));
}

let standin;
let uri;
let issuer;
let session;

before(async () => {
  const exe = process.env.DBCLIENT_STANDIN;
  assert.ok(exe, 'DBCLIENT_STANDIN names the stand-in executable');
  standin = spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  for await (const chunk of standin.stdout) {
    out += chunk;
    const m = /session (\S+)\nlistening (\d+)/.exec(out);
    if (m) {
      session = m[1];
      uri = `ws://127.0.0.1:${m[2]}`;
      issuer = `http://127.0.0.1:${m[2]}`;
      break;
    }
  }
  assert.ok(uri, 'the stand-in announced its port');
});

after(async () => {
  standin.stdin.end();
  await once(standin, 'exit');
});

function withLimit(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), limit);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Connects and resolves once the service confirmed the connection.
function connect(token) {
  return withLimit(
    new Promise((resolve, reject) => {
      DbConnection.builder()
        .withUri(uri)
        .withDatabaseName('vorn-vfs')
        .withCompression('none')
        .withToken(token)
        .onConnect((conn, identity, issued) => resolve({ conn, identity, token: issued }))
        .onConnectError((_ctx, error) => reject(error))
        .build();
    }),
    'connect'
  );
}

function subscribe(conn, query) {
  return withLimit(
    new Promise((resolve, reject) => {
      conn
        .subscriptionBuilder()
        .onApplied(resolve)
        .onError((_ctx, error) => reject(error))
        .subscribe(query);
    }),
    'subscribe'
  );
}

test('connect, subscribe and see its own transaction in the reducer result', async () => {
  const { conn, identity, token } = await connect();
  assert.equal(identity.toHexString().length, 64);
  assert.ok(token.length > 0);
  await subscribe(conn, "SELECT * FROM world_data WHERE world_guid = 'w1'");
  assert.equal(conn.db.world_data.count(), 0n);

  const inserted = [];
  conn.db.world_data.onInsert((_ctx, row) => inserted.push(row.key));
  await withLimit(
    conn.reducers.worldDataSet({ world_guid: 'w1', namespace: 'default', key: 'k', value_json: '1' }),
    'world_data_set'
  );
  // The transaction came with the result: the row is cached by the time the call resolves.
  assert.deepEqual(inserted, ['k']);
  const rows = [...conn.db.world_data.iter()];
  assert.equal(rows.length, 1);
  assert.equal(rows[0].value_json, '1');
  assert.equal(rows[0].updated_by, identity.toHexString());

  // Another world's rows never reach this subscription.
  await conn.reducers.worldDataSet({ world_guid: 'w2', namespace: 'default', key: 'k', value_json: '2' });
  assert.equal(conn.db.world_data.count(), 1n);
  conn.disconnect();
});

test('a refused reducer rejects with the module text', async () => {
  const { conn } = await connect();
  await assert.rejects(
    withLimit(
      conn.reducers.worldDataSet({ world_guid: 'w1', namespace: 'default', key: '', value_json: '1' }),
      'refused reducer'
    ),
    error => error.message.includes('key must be a non-empty string')
  );
  conn.disconnect();
});

test('a procedure returns a result of an optional string', async () => {
  const { conn } = await connect();
  await conn.reducers.putTextBlob({ world_guid: 'w1', sha_256: 'abc', text: 'hello' });
  const found = await withLimit(conn.procedures.getTextBlob({ sha_256: 'abc' }), 'get_text_blob');
  const missing = await withLimit(conn.procedures.getTextBlob({ sha_256: 'nope' }), 'get_text_blob');
  assert.deepEqual(found, { ok: 'hello' });
  assert.deepEqual(missing, { ok: undefined });
  conn.disconnect();
});

test('a token is exchanged and keeps its identity', async () => {
  const first = await connect();
  first.conn.disconnect();
  const second = await connect(first.token);
  assert.equal(second.identity.toHexString(), first.identity.toHexString());
  second.conn.disconnect();
  await assert.rejects(connect('forged-token'));
});

test("the online service's token verifies against its key set and connects", async () => {
  const minted = await fetch(`${issuer}/v1/auth/jwt?audience=spacetime`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${session}` },
  });
  assert.equal(minted.status, 200);
  const { jwt } = await minted.json();
  const [header, payload, signature] = jwt.split('.');
  const { kid, alg } = JSON.parse(Buffer.from(header, 'base64url'));
  assert.equal(alg, 'RS256');

  const { keys } = await (await fetch(`${issuer}/.well-known/jwks.json`)).json();
  const jwk = keys.find(k => k.kid === kid);
  assert.ok(jwk, 'the key set holds the signing key');
  const key = createPublicKey({ key: jwk, format: 'jwk' });
  assert.ok(
    verify('RSA-SHA256', Buffer.from(`${header}.${payload}`), key, Buffer.from(signature, 'base64url'))
  );
  const claims = JSON.parse(Buffer.from(payload, 'base64url'));
  assert.equal(claims.iss, issuer);
  assert.equal(claims.sub, 'user-1');
  assert.deepEqual(claims.aud, ['spacetime']);
  assert.ok(claims.exp > Date.now() / 1000);

  const config = await (await fetch(`${issuer}/v1/spacetime-config`)).json();
  assert.equal(config.spacetimeUri, uri);

  const first = await connect(jwt);
  const second = await connect(jwt);
  assert.equal(second.identity.toHexString(), first.identity.toHexString());
  first.conn.disconnect();
  second.conn.disconnect();
});
