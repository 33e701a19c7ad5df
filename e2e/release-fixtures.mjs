// Release fixtures of the update tests, all made at test time and kept on loopback: a test
// certificate authority (openssl), minisign keys and signatures, installers, a release server
// over HTTPS, the command harness and a stand-in installer that records how it was started.
import { spawn, spawnSync } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpsServer } from "node:https";
import { createServer as createHttpServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, freePort, waitFor } from "./desktop-harness.mjs";

export const harnessPath = join(buildDir, "tests/tools/cmd_harness");
export const RUNNING_VERSION = "0.9.14";
export const MISMATCH = "更新清单与 Windows x64 安装包不匹配";
export const NO_VALID_JSON = "Could not fetch a valid release JSON from the remote";

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
export const installerName = (v) => `Pliantora-v${v}-Windows-x64-setup.exe`;

/** A scratch folder removed by the returned function. */
export function scratch(prefix = "pliantora-update-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

function openssl(args, cwd) {
  const r = spawnSync("openssl", args, { cwd, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`openssl ${args[0]} failed: ${r.stderr}`);
}

/**
 * A test authority with a certificate for localhost and 127.0.0.1, one for another name signed by
 * the same authority, and a self-signed one no client trusts.
 */
export function makePki(dir) {
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(
    [
      "req",
      "-x509",
      ...ec,
      "-keyout",
      "ca.key",
      "-out",
      "ca.pem",
      "-days",
      "2",
      "-subj",
      "/CN=Pliantora Test CA",
      "-addext",
      "basicConstraints=critical,CA:TRUE",
      "-addext",
      "keyUsage=critical,keyCertSign,cRLSign",
    ],
    dir,
  );
  const leaf = (name, san) => {
    writeFileSync(
      join(dir, `${name}.ext`),
      `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`,
    );
    openssl(["req", ...ec, "-keyout", `${name}.key`, "-out", `${name}.csr`, "-subj", `/CN=${name}`], dir);
    openssl(
      [
        "x509",
        "-req",
        "-in",
        `${name}.csr`,
        "-CA",
        "ca.pem",
        "-CAkey",
        "ca.key",
        "-CAcreateserial",
        "-out",
        `${name}.pem`,
        "-days",
        "2",
        "-extfile",
        `${name}.ext`,
      ],
      dir,
    );
    return { key: readFileSync(join(dir, `${name}.key`)), cert: readFileSync(join(dir, `${name}.pem`)) };
  };
  const localhost = leaf("localhost", "DNS:localhost,IP:127.0.0.1");
  const wrongName = leaf("wrong", "DNS:wrong.test");
  openssl(
    [
      "req",
      "-x509",
      ...ec,
      "-keyout",
      "self.key",
      "-out",
      "self.pem",
      "-days",
      "2",
      "-subj",
      "/CN=localhost",
      "-addext",
      "subjectAltName=DNS:localhost,IP:127.0.0.1",
    ],
    dir,
  );
  const selfSigned = { key: readFileSync(join(dir, "self.key")), cert: readFileSync(join(dir, "self.pem")) };
  return { caFile: join(dir, "ca.pem"), localhost, wrongName, selfSigned };
}

const b64 = (buf) => Buffer.from(buf).toString("base64");

/** A minisign key pair; `pubkey` is the Base64 of its public-key file, as configured. */
export function makeSigningKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const id = randomBytes(8);
  const idText = Buffer.from(id).reverse().toString("hex").toUpperCase();
  const keyLine = b64(Buffer.concat([Buffer.from("Ed"), id, raw]));
  const file = `untrusted comment: minisign public key ${idText}\n${keyLine}\n`;
  return {
    keyLine,
    pubkey: b64(file),
    pubkeyFile: file,
    /**
     * Base64 of a signature file over `bytes`. options: legacy (sign the bytes, "Ed"),
     * comment (trusted comment), replacedComment (written after signing).
     */
    sign(bytes, { legacy = false, comment = "timestamp:1700000000\tfile:installer.exe", replacedComment } = {}) {
      const message = legacy ? bytes : createHash("blake2b512").update(bytes).digest();
      const sig = sign(null, message, privateKey);
      const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
      const text =
        "untrusted comment: signature from minisign secret key\n" +
        `${b64(Buffer.concat([Buffer.from(legacy ? "Ed" : "ED"), id, sig]))}\n` +
        `trusted comment: ${replacedComment ?? comment}\n${b64(global)}\n`;
      return b64(text);
    },
  };
}

/** Installer bytes: "MZ" and a repeating pattern (a different `seed` gives different bytes). */
export function makeInstaller(size, seed = 1, head = "MZ") {
  const buf = Buffer.alloc(size);
  for (let i = 0; i < size; i++) buf[i] = (i * 31 + seed * 7) & 0xff;
  buf.write(head, 0, "latin1");
  return buf;
}

/**
 * The release server: HTTPS on 127.0.0.1, answering from a table of routes that tests change at
 * will, and logging every request. A route is {status, headers, body, redirect, stall, chunk:
 * {bytes, everyMs}, cut (bytes after which the connection drops), pauseAfter (bytes after which
 * nothing more is sent, the connection staying open), length (Content-Length to announce, or
 * false for none: the body then ends when the connection closes)}.
 */
export async function startReleaseServer(tls, { port = 0, http = false } = {}) {
  const routes = new Map();
  const log = [];
  const sockets = new Set();
  const handler = (req, res) => {
    const path = req.url.split("?")[0];
    log.push({ method: req.method, path, accept: req.headers.accept, userAgent: req.headers["user-agent"] });
    const route = routes.get(path) ?? { status: 404, body: "not found" };
    if (route.stall) return; // never answers
    if (route.redirect) {
      res.writeHead(route.status ?? 302, { Location: route.redirect });
      return res.end();
    }
    const body = Buffer.isBuffer(route.body) ? route.body : Buffer.from(route.body ?? "");
    const headers = { "Content-Type": route.type ?? "application/octet-stream", ...route.headers };
    if (route.length !== false) headers["Content-Length"] = String(route.length ?? body.length);
    else res.useChunkedEncodingByDefault = false;
    res.writeHead(route.status ?? 200, headers);
    const end = route.cut ?? route.pauseAfter ?? body.length;
    route.sent = 0;
    if (!route.chunk) {
      res.write(body.subarray(0, end));
      route.sent = end;
      if (route.pauseAfter !== undefined) return;
      return route.cut !== undefined ? req.socket.destroy() : res.end();
    }
    let at = 0;
    const timer = setInterval(() => {
      if (res.destroyed || req.socket.destroyed) return clearInterval(timer);
      const next = Math.min(end, at + route.chunk.bytes);
      if (next > at) res.write(body.subarray(at, next));
      route.sent = at = next;
      if (at >= end) {
        clearInterval(timer);
        if (route.cut !== undefined) req.socket.destroy();
        else if (route.pauseAfter === undefined) res.end();
      }
    }, route.chunk.everyMs);
    res.on("close", () => clearInterval(timer));
  };
  const server = http ? createHttpServer(handler) : createHttpsServer({ key: tls.key, cert: tls.cert }, handler);
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  server.on("tlsClientError", () => {});
  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  const actual = server.address().port;
  const origin = `${http ? "http" : "https"}://localhost:${actual}`;
  return {
    port: actual,
    origin,
    base: `${origin}/rel`,
    routes,
    log,
    route(path, spec) {
      routes.set(path, spec);
      return spec;
    },
    requests: (path) => log.filter((r) => r.path === path),
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((ok) => server.close(ok));
    },
  };
}

export const manifestPath = "/rel/releases/latest/download/latest.json";
export const installerPath = (v) => `/rel/releases/download/v${v}/${installerName(v)}`;

/**
 * Publishes a release on the server: the installer under its path and a manifest for it. options:
 * version (the manifest's text), fileVersion (the canonical one in paths), bytes, key, signOptions,
 * size and sha256 overrides, sizeText (the size written as this literal), extra (merged into the
 * top level), entry (merged into the "windows-x86_64" entry), platforms (replaces the whole object;
 * null leaves it out), manifestText (replaces the whole manifest).
 */
export function publish(server, options) {
  const version = options.version;
  const fileVersion = options.fileVersion ?? version.replace(/^v+/, "");
  const bytes = options.bytes;
  const signature = options.signature ?? options.key.sign(bytes, options.signOptions);
  const url = `${server.base}/releases/download/v${fileVersion}/${installerName(fileVersion)}`;
  const entry = {
    url,
    signature,
    size: options.size ?? bytes.length,
    sha256: options.sha256 ?? sha256(bytes),
    ...options.entry,
  };
  const manifest = { version, notes: "test release", pub_date: "2025-01-31T08:00:00Z" };
  if (options.platforms !== null) manifest.platforms = options.platforms ?? { "windows-x86_64": entry };
  Object.assign(manifest, options.extra);
  let text = options.manifestText ?? JSON.stringify(manifest);
  if (options.sizeText !== undefined) text = text.replace(`"size":${entry.size}`, `"size":${options.sizeText}`);
  server.route(manifestPath, { body: text, type: "application/json", ...options.manifestRoute });
  server.route(installerPath(fileVersion), { body: bytes, ...options.installerRoute });
  return { version: fileVersion, sha256: sha256(bytes), size: bytes.length, manifest, url, signature };
}

/** A stand-in installer: records its arguments, the file's digest and its folder's mode. */
export function makeStandIn(dir) {
  const path = join(dir, "stand-in-installer.mjs");
  const record = join(dir, "stand-in.json");
  writeFileSync(
    path,
    `#!${process.execPath}
import { createHash } from "node:crypto";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
const [file, params, ...rest] = process.argv.slice(2);
const bytes = readFileSync(file);
writeFileSync(${JSON.stringify(record)}, JSON.stringify({
  file, params, rest, sha256: createHash("sha256").update(bytes).digest("hex"),
  folderMode: statSync(dirname(file)).mode & 0o777, fileMode: statSync(file).mode & 0o777,
}));
`,
  );
  chmodSync(path, 0o755);
  return {
    path,
    record,
    read: () => (existsSync(record) ? JSON.parse(readFileSync(record, "utf8")) : null),
  };
}

/** Settings file of the harness and the test host. */
export function writeSettings(dir, settings) {
  const file = join(dir, `settings-${randomBytes(4).toString("hex")}.json`);
  writeFileSync(file, JSON.stringify(settings));
  return file;
}

/** Environment of the harness: only loopback traffic, never through a proxy. */
export function harnessEnv(settingsFile, extra = {}) {
  const env = { ...process.env, PLIANTORA_HARNESS_SETTINGS: settingsFile, no_proxy: "*", NO_PROXY: "*", ...extra };
  for (const v of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]) delete env[v];
  return env;
}

/**
 * Starts the command harness. `call(cmd, args)` gives {kind, value} for the answer line;
 * `calls([...])` runs several at once. `args` are the process arguments after the program name.
 */
export function startHarness(settingsFile, { args = [], env = {} } = {}) {
  const proc = spawn(harnessPath, args, { env: harnessEnv(settingsFile, env), stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const waiting = [];
  proc.stdout.on("data", (d) => {
    out += d;
    let nl;
    while ((nl = out.indexOf("\n")) >= 0) {
      const line = out.slice(0, nl);
      out = out.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  proc.stderr.on("data", (d) => (err += d));
  // "close", not "exit": by then its output streams are read to their end.
  const exited = new Promise((ok) => proc.once("close", (code, signal) => ok({ code, signal })));
  const parse = (line) => {
    const space = line.indexOf(" ");
    const kind = line.slice(0, space);
    const rest = line.slice(space + 1);
    return { kind, raw: rest, value: kind === "NOTFOUND" ? rest : JSON.parse(rest) };
  };
  const nextLine = () => new Promise((ok) => waiting.push(ok));
  return {
    proc,
    exited,
    get stderr() {
      return err;
    },
    async call(cmd, callArgs) {
      const line = nextLine();
      proc.stdin.write(JSON.stringify(callArgs === undefined ? { cmd } : { cmd, args: callArgs }) + "\n");
      return parse(await line);
    },
    async calls(list) {
      const lines = list.map(() => nextLine());
      proc.stdin.write(JSON.stringify(list.map(([cmd, a]) => (a === undefined ? { cmd } : { cmd, args: a }))) + "\n");
      return (await Promise.all(lines)).map(parse);
    },
    /** Sends a call whose answer may never come (a started installer ends the process). */
    send(cmd, callArgs) {
      proc.stdin.write(JSON.stringify({ cmd, args: callArgs }) + "\n");
    },
    async end() {
      proc.stdin.end();
      const r = await Promise.race([exited, new Promise((ok) => setTimeout(() => ok(null), 10000))]);
      if (!r) proc.kill("SIGKILL");
      return r;
    },
  };
}

export { freePort, waitFor };
