// The update commands through the command harness (the real dispatcher, commands, slot and update
// client, no window) against a release server on loopback with a test authority made here.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  freePort,
  harnessPath,
  installerPath,
  makeInstaller,
  makePki,
  makeSigningKey,
  makeStandIn,
  manifestPath,
  MISMATCH,
  NO_VALID_JSON,
  publish,
  scratch,
  sha256,
  startHarness,
  startReleaseServer,
  waitFor,
  writeSettings,
} from "./release-fixtures.mjs";
import { whenBuilt } from "./desktop-harness.mjs";

// The tests below the first drive the command harness, built by `make native`.
const harnessBuilt = whenBuilt(harnessPath);

const CHANGED = "发布版本已变化，请重新检查";
const WITHDRAWN = "此更新已不可用，请重新检查";
const SIZE_OR_DIGEST = "安装包大小或 SHA-256 校验失败";
const NOTHING_PREPARED = "请重新下载更新";
const VERSION_CHANGED = "待安装版本已变化，请重新检查";
const POISONED = "poisoned lock: another task failed inside";

let tmp, pki, server, key, otherKey, standIn;
const harnesses = [];

before(async () => {
  tmp = scratch();
  pki = makePki(tmp.dir);
  server = await startReleaseServer(pki.localhost);
  key = makeSigningKey();
  otherKey = makeSigningKey();
  standIn = makeStandIn(tmp.dir);
});

after(async () => {
  for (const h of harnesses) await h.end();
  await server?.close();
  tmp?.remove();
});

function settings(over = {}) {
  return writeSettings(tmp.dir, {
    endpoint: `${server.base}/releases/latest/download/latest.json`,
    pubkey: key.pubkey,
    caFile: pki.caFile,
    checkTimeoutMs: 20000,
    stallTimeoutMs: 20000,
    installerCommand: standIn.path,
    ...over,
  });
}

function harness(over = {}, options = {}) {
  const h = startHarness(settings(over), options);
  harnesses.push(h);
  return h;
}

const installer = makeInstaller(4096);
const release = (over = {}) => publish(server, { version: "0.9.15", bytes: installer, key, ...over });

test("the test signer agrees with the minisign tool", () => {
  const dir = tmp.dir;
  writeFileSync(join(dir, "signed.bin"), installer);
  for (const legacy of [false, true]) {
    writeFileSync(join(dir, "signed.sig"), Buffer.from(key.sign(installer, { legacy }), "base64"));
    const r = spawnSync("minisign", [
      "-V",
      "-q",
      "-P",
      key.keyLine,
      "-m",
      join(dir, "signed.bin"),
      "-x",
      join(dir, "signed.sig"),
    ]);
    assert.equal(r.status, 0, `legacy=${legacy}: ${r.stderr}`);
  }
});

test("a release made by the release tooling is offered and prepared", harnessBuilt, async () => {
  const dir = join(tmp.dir, "tooling");
  mkdirSync(dir);
  const gen = spawnSync("minisign", ["-G", "-W", "-p", join(dir, "k.pub"), "-s", join(dir, "k.key")], {
    encoding: "utf8",
  });
  assert.equal(gen.status, 0, gen.stderr);
  const bytes = makeInstaller(8192, 9);
  writeFileSync(join(dir, "setup.exe"), bytes);
  const made = spawnSync(
    process.execPath,
    [
      join(import.meta.dirname, "../scripts/release-manifest.mjs"),
      join(dir, "setup.exe"),
      "0.9.15",
      server.base,
      join(dir, "k.key"),
      join(dir, "latest.json"),
    ],
    { encoding: "utf8" },
  );
  assert.equal(made.status, 0, made.stderr);
  const text = readFileSync(join(dir, "latest.json"), "utf8");
  assert.match(
    Buffer.from(JSON.parse(text).platforms["windows-x86_64"].signature, "base64").toString(),
    /\tversion:0\.9\.15\n/,
  );
  server.route(manifestPath, { body: text, type: "application/json" });
  server.route(installerPath("0.9.15"), { body: bytes });
  const h = harness({ pubkey: readFileSync(join(dir, "k.pub")).toString("base64") });
  assert.equal((await h.call("check_update")).raw, `{"version":"0.9.15","size":8192,"sha256":"${sha256(bytes)}"}`);
  assert.equal((await h.call("prepare_update", { version: "0.9.15", sha256: sha256(bytes) })).raw, "null");
});

describe("check_update", harnessBuilt, () => {
  let h;
  before(() => {
    h = harness();
  });

  test("version decisions against 0.9.14", async () => {
    const cases = [
      ["0.9.14", null],
      ["0.9.14-beta", null],
      ["0.9.13", null],
      ["0.9.15-beta.1", "0.9.15-beta.1"],
      ["0.9.14+2", "0.9.14+2"],
      ["v0.9.15", "0.9.15"],
      ["vv0.9.15", "0.9.15"],
    ];
    for (const [manifestVersion, offered] of cases) {
      const r = release({ version: manifestVersion });
      const got = await h.call("check_update");
      assert.equal(got.kind, "OK", manifestVersion);
      assert.deepEqual(
        got.value,
        offered === null ? null : { version: offered, size: 4096, sha256: r.sha256 },
        manifestVersion,
      );
    }
    release({ version: "V0.9.15", fileVersion: "0.9.15" });
    const capital = await h.call("check_update");
    assert.deepEqual([capital.kind, capital.value], ["ERR", '`version`: "V0.9.15" is not a semantic version']);
  });

  test("the offer is written byte for byte, with the digest in lower case", async () => {
    const upper = sha256(installer).toUpperCase();
    release({ sha256: upper });
    const got = await h.call("check_update", { ignored: true, version: "x" });
    assert.equal(got.raw, `{"version":"0.9.15","size":4096,"sha256":"${sha256(installer)}"}`);
    release({ size: 500000000 });
    assert.equal(
      (await h.call("check_update")).raw,
      `{"version":"0.9.15","size":500000000,"sha256":"${sha256(installer)}"}`,
    );
    release({ version: "1.0.0-beta.2+7" });
    assert.equal((await h.call("check_update")).value.version, "1.0.0-beta.2+7");
    // The request: Accept and User-Agent.
    const last = server.requests(manifestPath).at(-1);
    assert.equal(last.accept, "application/json");
    assert.equal(last.userAgent, "Pliantora-updater/0.9.14");
  });

  test("answers of the release server", async () => {
    const entry = (over = {}) => ({
      url: `${server.base}/releases/download/v0.9.15/${"Pliantora-v0.9.15-Windows-x64-setup.exe"}`,
      signature: "c2ln",
      ...over,
    });
    const cases = [
      ["204", { manifestRoute: { status: 204, body: "" } }, "OK", null],
      ["404", { manifestRoute: { status: 404 } }, "ERR", NO_VALID_JSON],
      ["500", { manifestRoute: { status: 500 } }, "ERR", NO_VALID_JSON],
      ["not JSON", { manifestText: "<html>" }, "ERR", "expected value at line 1 column 1"],
      ["not a manifest", { manifestText: '{"platforms":{}}' }, "ERR", "missing field `version`"],
      [
        "bad date",
        { extra: { pub_date: "31.01.2025" } },
        "ERR",
        '`pub_date`: "31.01.2025" is not an RFC 3339 date-time',
      ],
      [
        "malformed other entry",
        {
          platforms: {
            "windows-x86_64": entry({ size: 4096, sha256: sha256(installer) }),
            "linux-x86_64": { url: "https://h/x" },
          },
        },
        "ERR",
        "platforms.linux-x86_64: missing field `signature`",
      ],
      ["no Windows entry, not newer", { version: "0.9.14", platforms: { "linux-x86_64": entry() } }, "OK", null],
      [
        "no Windows entry, newer",
        { platforms: { "linux-x86_64": entry() } },
        "ERR",
        "the release manifest has no platform entry for windows-x86_64-nsis or windows-x86_64",
      ],
      [
        "only the installer-kind key",
        { platforms: { "windows-x86_64-nsis": entry({ size: 4096, sha256: sha256(installer) }) } },
        "ERR",
        MISMATCH,
      ],
      ["flat form", { platforms: null, extra: { url: entry().url, signature: "c2ln" } }, "ERR", MISMATCH],
      [
        "flat form without signature",
        { platforms: null, extra: { url: entry().url } },
        "ERR",
        "missing field `signature`",
      ],
      ["no size", { entry: { size: undefined } }, "ERR", MISMATCH],
      ["size 0", { size: 0 }, "ERR", MISMATCH],
      ["size 500000001", { size: 500000001 }, "ERR", MISMATCH],
      ["size 1.0", { sizeText: "1.0" }, "ERR", MISMATCH],
      ["size 1e3", { sizeText: "1e3" }, "ERR", MISMATCH],
      ["size as text", { sizeText: '"4096"' }, "ERR", MISMATCH],
      ["other address", { entry: { url: `${server.base}/releases/download/v0.9.15/other.exe` } }, "ERR", MISMATCH],
      ["empty signature", { signature: "" }, "ERR", MISMATCH],
    ];
    for (const [name, options, kind, value] of cases) {
      release(options);
      const got = await h.call("check_update");
      assert.deepEqual([got.kind, got.value], [kind, value], name);
    }
    // With both keys, address and signature come from the installer-kind entry, size and digest
    // from "windows-x86_64".
    const good = entry({ size: 4096, sha256: sha256(installer) });
    release({
      platforms: {
        "windows-x86_64": { ...good, url: "https://elsewhere/x.exe" },
        "windows-x86_64-nsis": { url: good.url, signature: "c2ln" },
      },
    });
    assert.equal((await h.call("check_update")).kind, "OK");
    release({
      platforms: {
        "windows-x86_64": good,
        "windows-x86_64-nsis": { url: "https://elsewhere/x.exe", signature: "c2ln" },
      },
    });
    assert.deepEqual((await h.call("check_update")).value, MISMATCH);
  });

  test("two checks at once are independent, and a new release is seen by the next check", async () => {
    release({ version: "0.9.15" });
    const [a, b] = await h.calls([["check_update"], ["check_update"]]);
    assert.deepEqual([a.value.version, b.value.version], ["0.9.15", "0.9.15"]);
    release({ version: "0.9.16" });
    assert.equal((await h.call("check_update")).value.version, "0.9.16");
  });

  test("the manifest body is capped at 1 MiB", async () => {
    release({ manifestText: JSON.stringify({ version: "0.9.15", notes: "x".repeat(1 << 20) }) });
    assert.deepEqual((await h.call("check_update")).value, "the release manifest is larger than 1 MiB");
  });
});

describe("check_update over the network", harnessBuilt, () => {
  test("a silent server fails the check at the limit", async () => {
    const h = harness({ checkTimeoutMs: 2000 });
    server.route(manifestPath, { stall: true });
    const t0 = Date.now();
    const got = await h.call("check_update");
    const ms = Date.now() - t0;
    assert.equal(got.kind, "ERR");
    assert.match(got.value, /timed out after 2 s/);
    assert.ok(ms >= 1900, `answered after ${ms} ms`);
  });

  test("transport failures, certificates and redirects", async () => {
    const closedPort = await freePort();
    const unknownCa = await startReleaseServer(pki.selfSigned);
    const wrongName = await startReleaseServer(pki.wrongName);
    const plain = await startReleaseServer(null, { http: true });
    try {
      for (const s of [unknownCa, wrongName, plain]) publish(s, { version: "0.9.15", bytes: installer, key });
      const endpoint = (base) => ({ endpoint: `${base}/releases/latest/download/latest.json` });
      const refused = await harness(endpoint(`https://localhost:${closedPort}/rel`)).call("check_update");
      assert.equal(refused.kind, "ERR");
      assert.match(refused.value, /refused/i);
      const untrusted = await harness(endpoint(unknownCa.base)).call("check_update");
      assert.equal(untrusted.kind, "ERR");
      assert.match(untrusted.value, /SSL|certificate/i);
      const mismatch = await harness(endpoint(wrongName.base)).call("check_update");
      assert.equal(mismatch.kind, "ERR");
      assert.match(mismatch.value, /SSL|host ?name/i);

      // Ten redirects are followed, the eleventh is not; never from https to http.
      const h = harness();
      const r = release();
      const chain = (n, to) => {
        for (let i = n; i > 0; i--)
          server.route(i === n ? manifestPath : `/hop/${i}`, { redirect: `${server.origin}/hop/${i - 1}` });
        server.route("/hop/0", { body: JSON.stringify(to), type: "application/json" });
      };
      chain(10, r.manifest);
      assert.equal((await h.call("check_update")).value.version, "0.9.15");
      chain(11, r.manifest);
      const eleven = await h.call("check_update");
      assert.equal(eleven.kind, "ERR");
      assert.match(eleven.value, /redirect/i);
      server.route(manifestPath, { redirect: `${plain.base}/releases/latest/download/latest.json` });
      const downgrade = await h.call("check_update");
      assert.equal(downgrade.kind, "ERR");
      assert.equal(plain.requests(manifestPath).length, 0);
    } finally {
      await Promise.all([unknownCa.close(), wrongName.close(), plain.close()]);
    }
  });
});

describe("prepare_update and install_update", harnessBuilt, () => {
  test("arguments are read before any request", async () => {
    const h = harness();
    release();
    const before = server.log.length;
    const cases = [
      [
        { version: "0.9.15" },
        "invalid args `sha256` for command `prepare_update`: command prepare_update missing required key sha256",
      ],
      [{}, "invalid args `version` for command `prepare_update`: command prepare_update missing required key version"],
      [
        { version: null, sha256: "x" },
        "invalid args `version` for command `prepare_update`: invalid type: null, expected a string",
      ],
    ];
    for (const [args, error] of cases)
      assert.deepEqual(await h.call("prepare_update", args), { kind: "ERR", raw: JSON.stringify(error), value: error });
    assert.equal(
      (await h.call("install_update", { version: 15 })).value,
      "invalid args `version` for command `install_update`: invalid type: integer `15`, expected a string",
    );
    assert.equal(server.log.length, before);
    assert.equal((await h.call("install_update", { version: "0.9.15" })).value, NOTHING_PREPARED);
  });

  test("every failure of a preparation leaves the prepared installer in place", async () => {
    const tmpdir = scratch("pliantora-tmp-");
    try {
      const h = harness({}, { args: ["abc", "D:\\dir x\\", "a/b"], env: { TMPDIR: tmpdir.dir } });
      const first = release();
      assert.deepEqual(await h.call("prepare_update", { version: "0.9.15", sha256: first.sha256 }), {
        kind: "OK",
        raw: "null",
        value: null,
      });
      assert.equal(server.requests(installerPath("0.9.15")).at(-1).accept, "application/octet-stream");

      const other = makeInstaller(4096, 2);
      const prepare = async (over, args = { version: "0.9.15", sha256: first.sha256 }) => {
        const r = release(over);
        const got = await h.call("prepare_update", args);
        return { got, r };
      };
      const cases = [
        ["a newer release replaced it", { version: "0.9.16" }, undefined, CHANGED, 0],
        ["withdrawn", { version: "0.9.14" }, undefined, WITHDRAWN, 0],
        ["digest in upper case", {}, { version: "0.9.15", sha256: first.sha256.toUpperCase() }, CHANGED, 0],
        ["v prefix", {}, { version: "v0.9.15", sha256: first.sha256 }, CHANGED, 0],
        ["size one more", { size: 4097 }, undefined, SIZE_OR_DIGEST, 1],
        ["size one less", { size: 4095 }, undefined, SIZE_OR_DIGEST, 1],
        ["wrong digest", { sha256: sha256(other) }, { version: "0.9.15", sha256: sha256(other) }, SIZE_OR_DIGEST, 1],
        [
          "installer replaced without a new signature",
          { signature: key.sign(installer), bytes: other },
          { version: "0.9.15", sha256: sha256(other) },
          "the installer's signature does not match its contents",
          1,
        ],
        ["signed by another key", { key: otherKey }, undefined, /^the installer was signed with another key/, 1],
        [
          "signed for another version",
          { signOptions: { comment: "timestamp:1\tversion:0.9.16" } },
          undefined,
          "the installer was signed for version 0.9.16, not for version 0.9.15",
          1,
        ],
        [
          "trusted comment edited",
          { signOptions: { comment: "timestamp:1\tversion:0.9.16", replacedComment: "timestamp:1\tversion:0.9.15" } },
          undefined,
          "the trusted comment of the installer's signature failed verification",
          1,
        ],
        [
          "installer missing",
          { installerRoute: { status: 404 } },
          undefined,
          "the installer download failed with HTTP status 404",
          1,
        ],
        ["cut short with a length", { installerRoute: { cut: 2000 } }, undefined, /closed/i, 1],
        ["cut short without a length", { installerRoute: { cut: 2000, length: false } }, undefined, /closed/i, 1],
        [
          "ended early without a length",
          { installerRoute: { length: false, body: installer.subarray(0, 2000) } },
          undefined,
          "the installer's signature does not match its contents",
          1,
        ],
        ["announced longer than the manifest's size", { size: 100 }, undefined, SIZE_OR_DIGEST, 1],
      ];
      for (const [name, over, args, error, downloads] of cases) {
        const count = server.requests(installerPath(over.version ?? "0.9.15")).length;
        const { got } = await prepare(over, args);
        assert.equal(got.kind, "ERR", name);
        if (error instanceof RegExp) assert.match(got.value, error, name);
        else assert.equal(got.value, error, name);
        // Whether the installer was asked for at all (the HTTP client may retry a broken transfer).
        assert.equal(server.requests(installerPath(over.version ?? "0.9.15")).length > count, downloads > 0, name);
      }

      // A body that keeps coming past the manifest's size is cut off early.
      const big = makeInstaller(4 << 20, 3);
      const route = release({
        bytes: big,
        size: 4096,
        sha256: sha256(big),
        installerRoute: { length: false, chunk: { bytes: 65536, everyMs: 5 } },
      });
      const cut = await h.call("prepare_update", { version: "0.9.15", sha256: route.sha256 });
      assert.equal(cut.value, SIZE_OR_DIGEST);
      assert.ok(server.routes.get(installerPath("0.9.15")).sent < big.length, "the server did not send the whole body");

      // The first installer is still prepared: the install hands it to the installer.
      assert.equal(readdirSync(tmpdir.dir).length, 0);
      h.send("install_update", { version: "0.9.15" });
      assert.deepEqual(await h.exited, { code: 0, signal: null });
      const rec = await waitFor(() => standIn.read(), { what: "the stand-in's record" });
      assert.equal(rec.params, '/P /UPDATE /R /ARGS abc "D:\\dir x\\\\" "a/b"');
      assert.deepEqual(rec.rest, []);
      assert.equal(rec.sha256, first.sha256);
      assert.match(
        rec.file,
        new RegExp(`^${tmpdir.dir}/Pliantora-0\\.9\\.15-updater-[A-Za-z0-9]{6}/Pliantora-0\\.9\\.15-installer\\.exe$`),
      );
      assert.equal(rec.folderMode, 0o700);
      assert.match(h.stderr, /exit hook: ran/);
      assert.doesNotMatch(h.stderr, /rearmed/);
    } finally {
      tmpdir.remove();
    }
  });

  test("installs that fail empty the slot and keep the program running", async () => {
    const tmpdir = scratch("pliantora-tmp-");
    try {
      const cases = [
        ["no installer command", { installerCommand: "" }, /no installer command is configured/],
        [
          "installer command missing",
          { installerCommand: join(tmpdir.dir, "missing") },
          /could not be started: No such file or directory/,
        ],
      ];
      for (const [name, over, error] of cases) {
        const h = harness(over, { env: { TMPDIR: tmpdir.dir } });
        const r = release();
        assert.equal((await h.call("prepare_update", { version: "0.9.15", sha256: r.sha256 })).kind, "OK", name);
        const got = await h.call("install_update", { version: "0.9.15" });
        assert.match(got.value, error, name);
        // The hook reports on standard error, which may arrive after the answer.
        await waitFor(() => /exit hook: rearmed/.test(h.stderr), { what: `the rearmed hook (${name})` });
        assert.match(h.stderr, /exit hook: ran\nexit hook: rearmed/, name);
        // The folder stays, empty; the slot is empty.
        const folders = readdirSync(tmpdir.dir).filter((f) => f.startsWith("Pliantora-0.9.15-updater-"));
        assert.ok(folders.length >= 1, name);
        for (const f of folders) assert.deepEqual(readdirSync(join(tmpdir.dir, f)), [], name);
        assert.equal((await h.call("install_update", { version: "0.9.15" })).value, NOTHING_PREPARED, name);
        assert.equal((await h.end()).code, 0, name);
      }

      // A version other than the prepared one empties the slot too.
      const h = harness({}, { env: { TMPDIR: tmpdir.dir } });
      const r = release();
      await h.call("prepare_update", { version: "0.9.15", sha256: r.sha256 });
      assert.equal((await h.call("install_update", { version: "v0.9.15" })).value, VERSION_CHANGED);
      assert.equal((await h.call("install_update", { version: "0.9.15" })).value, NOTHING_PREPARED);

      // Bytes that are no Windows executable are never written or started.
      const before = readdirSync(tmpdir.dir).length;
      release({ bytes: makeInstaller(4096, 4, "XX") });
      const xx = sha256(makeInstaller(4096, 4, "XX"));
      assert.equal((await h.call("prepare_update", { version: "0.9.15", sha256: xx })).kind, "OK");
      assert.equal(
        (await h.call("install_update", { version: "0.9.15" })).value,
        "the downloaded file is not an installer this program can start",
      );
      assert.equal(readdirSync(tmpdir.dir).length, before);
      assert.doesNotMatch(h.stderr, /exit hook/);
    } finally {
      tmpdir.remove();
    }
  });

  test("parallel preparations both succeed; the later one stays", async () => {
    const h = harness();
    const r = release({ installerRoute: { chunk: { bytes: 512, everyMs: 10 } } });
    const answers = await h.calls([
      ["prepare_update", { version: "0.9.15", sha256: r.sha256 }],
      ["prepare_update", { version: "0.9.15", sha256: r.sha256 }],
      ["check_update"],
    ]);
    assert.deepEqual(
      answers.map((a) => a.raw),
      ["null", "null", `{"version":"0.9.15","size":4096,"sha256":"${r.sha256}"}`],
    );
  });

  test("a slow transfer completes; a stalled one fails", async () => {
    // Gaps of 250 ms against a 2.5 s limit: far apart even on a loaded machine.
    const h = harness({ stallTimeoutMs: 2500 });
    const slow = release({ installerRoute: { chunk: { bytes: 256, everyMs: 250 } } });
    const t0 = Date.now();
    assert.equal((await h.call("prepare_update", { version: "0.9.15", sha256: slow.sha256 })).kind, "OK");
    assert.ok(Date.now() - t0 > 3500, "the transfer took longer than the stall limit");
    const stalled = release({ installerRoute: { pauseAfter: 2048, chunk: { bytes: 1024, everyMs: 10 } } });
    const got = await h.call("prepare_update", { version: "0.9.15", sha256: stalled.sha256 });
    assert.equal(got.kind, "ERR");
    assert.match(got.value, /no data arrived .* for 2500 ms/);
  });

  test("a poisoned slot refuses to store and to take", async () => {
    const h = harness({ poisonSlot: true });
    const r = release();
    const count = server.requests(installerPath("0.9.15")).length;
    assert.equal((await h.call("prepare_update", { version: "0.9.15", sha256: r.sha256 })).value, POISONED);
    assert.equal(server.requests(installerPath("0.9.15")).length, count + 1);
    assert.equal((await h.call("install_update", { version: "0.9.15" })).value, POISONED);
  });
});
