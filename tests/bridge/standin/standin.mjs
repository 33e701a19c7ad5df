// Plays Windows PowerShell and Illustrator for the bridge on Linux, where neither exists. Put this
// folder first on PATH: the program then starts "powershell.exe" here with the arguments it
// would give the real one.
//
// - "-File <bridge>/RunBridge.ps1 -Script <jsx> [-Data <path>]" runs the ExtendScript file in the
//   Illustrator stand-in (fakeIllustrator.mjs) and prints its result, or writes PowerShell's kind
//   of error record to standard error and ends with exit code 1, as RunBridge.ps1 does.
// - "-File <bridge>/Configure.ps1" prints the installer's completion line (or, with
//   PLIANTORA_STANDIN_INSTALL=fail, the set-up script's fallback line).
//
// Environment: PLIANTORA_STANDIN_WORLD, a JSON file holding the Illustrator documents (kept
// between calls; no file: Illustrator without documents); PLIANTORA_STANDIN_LOG, a file that gets
// one JSON line per call with the arguments, the alerts shown and the programs started.
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { basename } from "node:path";
import { createIllustrator, runScript } from "../fakeIllustrator.mjs";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const worldFile = process.env.PLIANTORA_STANDIN_WORLD;
const logFile = process.env.PLIANTORA_STANDIN_LOG;
const record = { args };

function finish(code, out = "", err = "") {
  if (logFile) appendFileSync(logFile, JSON.stringify(record) + "\n");
  process.stdout.write(out);
  process.stderr.write(err);
  process.exitCode = code;
}

const file = option("-File");
if (!file || !existsSync(file)) {
  finish(1, "", `The argument '${file}' to the -File parameter does not exist.\r\n`);
} else if (basename(file) === "RunBridge.ps1") {
  const script = option("-Script");
  const data = option("-Data");
  const world = createIllustrator(
    worldFile && existsSync(worldFile) ? JSON.parse(readFileSync(worldFile, "utf8")) : {},
    process.env,
  );
  const run = runScript(readFileSync(script, "utf8"), world, data ? [data] : []);
  if (worldFile) writeFileSync(worldFile, JSON.stringify(world.dump()));
  Object.assign(record, { alerts: world.alerts, launches: world.launches });
  if (run.error !== undefined) {
    finish(1, "", `Exception calling "DoJavaScriptFile" with "${data ? 2 : 1}" argument(s): "${run.error}"\r\n`);
  } else {
    finish(0, run.result === undefined || run.result === null ? "" : `${run.result}\r\n`);
  }
} else if (basename(file) === "Configure.ps1") {
  const line =
    process.env.PLIANTORA_STANDIN_INSTALL === "fail"
      ? "桌面发送快捷方式已创建。Illustrator 菜单脚本安装需要管理员权限，可对 InstallMenu.ps1 使用管理员运行；也可用 文件 > 脚本 > 其他脚本 运行 SendToPliantora.jsx。"
      : "安装完成。重启 Illustrator 后，在 文件 > 脚本 中选择 Send to Pliantora。";
  finish(0, `${line}\r\n`);
} else {
  finish(1, "", `The stand-in does not know ${file}.\r\n`);
}
