#!/usr/bin/env node
// Runs the phases of `make test`. Each phase is a Makefile target whose recipe alone runs (what it
// needs was made by an earlier phase, so make is told to take those as made). A phase starts as
// soon as the phases it needs have passed, at its priority (niceness): the tests, whose time
// limits must not suffer, and what they wait for first; clang-tidy last, on what the others leave
// idle. A quiet phase runs with no other phase working beside it but those of the idle class: once
// it is ready, no test phase starts until it has run, and when only phases without time limits
// (builds, linters) are left running they are paused (SIGSTOP to their process group) while it
// runs and resumed after.
// Each phase writes its output to $PHASE_LOGS/<phase>.log; a failed phase's log is printed, the
// phases that do not need it still run, and the exit status is 1 if any phase failed. The end is
// a table of each phase's wall and CPU time (also in $PHASE_LOGS/timings.json).
//
// Usage: node scripts/run-phases.mjs [make variables...]   (passed on to every make call)
import { spawn, spawnSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { availableParallelism, setPriority } from "node:os";
import { join } from "node:path";

// Niceness of each kind of work: lower runs first when the cores are all busy. First the page
// builds and the browser and desktop suites (the longest chain: a desktop suite, which runs quiet,
// waits for the browser suites to end), then the unit tests, the checks, the builds of the C++
// programs (ready long before the browser suites end), and clang-tidy last, in the idle scheduling
// class: it runs only on processor time that no other work wants (nice 19 where that class cannot
// be had), so it can go on beside anything, a quiet phase included. On a machine that other work
// keeps busy, though, the idle class gets next to nothing, so an idle phase moves up as the work
// it must not slow ends: to the builds' niceness once no build is left to run and no quiet phase
// runs (the browser suites live beside the builds anyway), and to nice 0 once it is the last work
// of the run.
const FIRST = 0;
const UNIT = 3;
const CHECKS = 8;
const BUILDS = 10;
const IDLE = "idle";

// name: the Makefile target; needs: phases that must pass first; nice: its priority; alone: at
// most one phase of the same word runs at a time (the builds would only slow each other down);
// quiet: runs with no other phase working beside it (the desktop suites' waits are sized for a
// machine that draws the host's page in software, which a build beside them starves on two
// cores); pausable: has no time limits, so it may be stopped while a quiet phase runs.
const PHASES = [
  { name: "web", needs: [], nice: FIRST },
  { name: "web-e2e", needs: [], nice: FIRST },
  { name: "native-test", needs: ["web", "web-e2e"], nice: BUILDS, alone: "build", pausable: true },
  { name: "configure-san", needs: ["web", "web-e2e"], nice: FIRST, pausable: true },
  { name: "native-san", needs: ["configure-san"], nice: BUILDS, alone: "build", pausable: true },
  { name: "lint-tidy", needs: ["configure-san"], nice: IDLE },
  { name: "test-e2e-page", needs: ["web", "web-e2e"], nice: FIRST },
  { name: "test-e2e-desktop", needs: ["web", "web-e2e", "native-test"], nice: FIRST, quiet: true },
  { name: "test-native", needs: ["native-san"], nice: FIRST },
  { name: "test-unit", needs: [], nice: UNIT },
  { name: "check-layers", needs: [], nice: CHECKS, pausable: true },
  { name: "lint-web", needs: [], nice: CHECKS, pausable: true },
  { name: "lint-format", needs: [], nice: CHECKS, pausable: true },
];

const logs = process.env.PHASE_LOGS ?? "build-logs";
const makeArgs = process.argv.slice(2);
const cores = availableParallelism();
const seconds = (ms) => (ms / 1000).toFixed(1);

/** CPU seconds of a shell's children, from the second line of `times`. */
function childCpu(text) {
  const line = text.trim().split("\n")[1] ?? "";
  return [...line.matchAll(/(\d+)m([\d.]+)s/g)].reduce((sum, [, m, s]) => sum + 60 * Number(m) + Number(s), 0);
}

function runPhase(phase) {
  const log = join(logs, `${phase.name}.log`);
  const fd = openSync(log, "w");
  // The other phases' targets are taken as made (-o), so only this recipe runs.
  const others = PHASES.filter((p) => p !== phase).flatMap((p) => ["-o", p.name]);
  const make = ["make", "--no-print-directory", ...others, "-o", "deps", ...makeArgs, phase.name];
  const script = `if [ "$1" = ${IDLE} ] && chrt --idle 0 true 2>/dev/null; then chrt --idle 0 "\${@:2}";
    else nice -n "\${1/${IDLE}/19}" "\${@:2}"; fi; status=$?; times >&3; exit $status`;
  const started = Date.now();
  // A process group of its own, so that the phase can be paused and resumed as a whole.
  const child = spawn("bash", ["-c", script, "phase", String(phase.nice), ...make], {
    stdio: ["ignore", fd, fd, "pipe"],
    detached: true,
  });
  groups.set(phase.name, child.pid);
  let times = "";
  child.stdio[3].on("data", (d) => (times += d));
  return new Promise((ok) => {
    child.on("close", (code, signal) => {
      groups.delete(phase.name);
      closeSync(fd);
      ok({ status: code ?? 128, signal, startMs: started, wallMs: Date.now() - started, cpu: childCpu(times), log });
    });
  });
}

/** Process group of each running phase. */
const groups = new Map();

/** The processes of a process group, from /proc. */
function groupMembers(pgid) {
  const pids = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      // The fields after the command's name (which may hold spaces): state, parent, process group.
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]) === pgid) pids.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

/**
 * Puts every process and thread of a running phase in the idle class ("idle") or the normal one
 * at niceness `nice`. Best effort: a process may end meanwhile, and an unprivileged user may not
 * raise a priority.
 */
function setClass(name, nice) {
  const pgid = groups.get(name);
  if (pgid === undefined) return;
  for (const pid of groupMembers(pgid)) {
    spawnSync("chrt", ["--all-tasks", nice === IDLE ? "--idle" : "--other", "--pid", "0", String(pid)], {
      stdio: "ignore",
    });
    if (nice === IDLE) continue;
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`).map(Number);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        setPriority(tid, nice);
      } catch {
        // gone, or not allowed
      }
    }
  }
}

function signalPhase(name, signal) {
  const pid = groups.get(name);
  try {
    if (pid !== undefined) process.kill(-pid, signal);
  } catch (e) {
    if (e.code !== "ESRCH") throw e;
  }
}

// The phases run in groups of their own, which an interrupt of this script does not reach.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    for (const name of groups.keys()) {
      signalPhase(name, "SIGTERM");
      signalPhase(name, "SIGCONT");
    }
    process.exit(1);
  });
}

async function main() {
  mkdirSync(logs, { recursive: true });
  const state = new Map(PHASES.map((p) => [p.name, "waiting"]));
  const results = new Map();
  const running = new Set();
  // Phases stopped while a quiet one runs (name → since when), and how long each was stopped.
  const paused = new Map();
  const pausedMs = new Map();
  const t0 = Date.now();
  console.log(`[phases] ${PHASES.length} phases on ${cores} cores; logs in ${logs}/`);

  const ready = (phase) => phase.needs.every((n) => state.get(n) === "passed");
  let placing;
  await new Promise((done) => {
    const schedule = () => {
      for (const phase of PHASES) {
        if (state.get(phase.name) !== "waiting") continue;
        const needs = phase.needs.map((n) => state.get(n));
        if (needs.some((s) => s === "failed" || s === "skipped")) {
          state.set(phase.name, "skipped");
          console.log(`[phases] ${phase.name}: skipped (needs ${phase.needs.join(", ")})`);
          continue;
        }
        if (!needs.every((s) => s === "passed")) continue;
        if (phase.alone && PHASES.some((p) => p.alone === phase.alone && running.has(p.name))) continue;
        // A quiet phase that is ready holds back the start of every phase that cannot be paused,
        // and starts once only pausable ones are running, which wait for it stopped.
        const quietReady = PHASES.some((p) => p.quiet && state.get(p.name) === "waiting" && ready(p));
        const quietRunning = PHASES.some((p) => p.quiet && running.has(p.name));
        if (quietRunning && phase.nice !== IDLE) continue;
        if (phase.quiet) {
          const busy = [...running].map((n) => PHASES.find((p) => p.name === n)).filter((p) => p.nice !== IDLE);
          if (busy.some((p) => !p.pausable)) continue;
          for (const p of busy) {
            signalPhase(p.name, "SIGSTOP");
            paused.set(p.name, Date.now());
            console.log(`[phases] ${p.name}: paused at ${seconds(Date.now() - t0)} s`);
          }
        } else if (quietReady && !phase.pausable && phase.nice !== IDLE) continue;
        state.set(phase.name, "running");
        running.add(phase.name);
        console.log(`[phases] ${phase.name}: started at ${seconds(Date.now() - t0)} s`);
        runPhase(phase).then((r) => {
          running.delete(phase.name);
          results.set(phase.name, r);
          const passed = r.status === 0;
          state.set(phase.name, passed ? "passed" : "failed");
          const how = passed ? "passed" : `FAILED (${r.signal ?? `exit ${r.status}`})`;
          const held = pausedMs.get(phase.name);
          const note = held ? ` (paused ${seconds(held)} s of it)` : "";
          console.log(`[phases] ${phase.name}: ${how} in ${seconds(r.wallMs)} s${note}, CPU ${r.cpu.toFixed(1)} s`);
          if (phase.quiet) {
            for (const [name, since] of paused) {
              pausedMs.set(name, (pausedMs.get(name) ?? 0) + Date.now() - since);
              signalPhase(name, "SIGCONT");
              console.log(`[phases] ${name}: resumed at ${seconds(Date.now() - t0)} s`);
            }
            paused.clear();
          }
          if (!passed) {
            console.log(`[phases] ---- ${r.log} ----`);
            process.stdout.write(readFileSync(r.log, "utf8"));
            console.log(`[phases] ---- end of ${r.log} ----`);
          }
          schedule();
        });
      }
      if (running.size === 0) done();
      else placeIdle();
    };
    // Where the idle phases stand now (see the niceness above); they are placed again every few
    // seconds, which also reaches the processes they started since.
    const placeIdle = () => {
      const left = (p) => state.get(p.name) === "waiting" || running.has(p.name);
      const quietRunning = PHASES.some((p) => p.quiet && running.has(p.name));
      const buildsLeft = PHASES.some((p) => p.alone === "build" && left(p));
      const othersLeft = PHASES.some((p) => p.nice !== IDLE && left(p));
      const want = quietRunning || buildsLeft ? IDLE : othersLeft ? BUILDS : 0;
      for (const p of PHASES) {
        if (p.nice !== IDLE || !running.has(p.name)) continue;
        const moved = placed.get(p.name) !== want;
        if (moved) {
          console.log(
            `[phases] ${p.name}: ${want === IDLE ? "idle class" : `nice ${want}`} at ${seconds(Date.now() - t0)} s`,
          );
        }
        placed.set(p.name, want);
        // Processes started in the idle class stay there; others are placed again each time.
        if (moved || want !== IDLE) setClass(p.name, want);
      }
    };
    const placed = new Map(PHASES.map((p) => [p.name, IDLE]));
    placing = setInterval(placeIdle, 5000);
    schedule();
  });
  clearInterval(placing);

  const wallMs = Date.now() - t0;
  const rows = PHASES.map((p) => {
    const r = results.get(p.name);
    return {
      phase: p.name,
      state: state.get(p.name),
      ...(r && { start: (r.startMs - t0) / 1000, wall: r.wallMs / 1000, cpu: r.cpu }),
      ...(pausedMs.has(p.name) && { paused: pausedMs.get(p.name) / 1000 }),
    };
  });
  const cpu = rows.reduce((sum, r) => sum + (r.cpu ?? 0), 0);
  const line = (...cells) =>
    console.log(
      `[phases] ${cells[0].padEnd(17)} ${cells[1].padEnd(8)} ${cells
        .slice(2)
        .map((c) => c.padStart(8))
        .join(" ")}`,
    );
  const fixed = (x) => (x === undefined ? "" : x.toFixed(1));
  console.log("");
  line("phase", "result", "start s", "wall s", "CPU s");
  for (const r of rows) line(r.phase, r.state, fixed(r.start), fixed(r.wall), fixed(r.cpu));
  line("total", "", "", seconds(wallMs), cpu.toFixed(1));
  writeFileSync(join(logs, "timings.json"), JSON.stringify({ cores, wall: wallMs / 1000, cpu, phases: rows }, null, 2));
  const failed = rows.filter((r) => r.state !== "passed").map((r) => r.phase);
  if (failed.length) {
    console.log(`[phases] not passed: ${failed.join(", ")}`);
    process.exit(1);
  }
}

await main();
