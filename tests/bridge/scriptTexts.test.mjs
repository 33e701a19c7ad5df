// The bridge scripts as texts: ExtendScript that Illustrator's old engine can run, and the
// PowerShell scripts' parameters, objects, paths and messages (no PowerShell runs here).
import { describe, expect, test } from "vitest";
import { parse, tokenizer } from "acorn";
import { readScript } from "./fakeIllustrator.mjs";

const JSX = ["SendToPliantora.jsx", "ReceiveFromPliantora.jsx"];
// ES3 as Illustrator's engine reads it: no reserved word even as a property name.
const ES3 = { ecmaVersion: 3, sourceType: "script", allowReserved: "never" };
const body = (text) => text.split("\n").slice(1).join("\n");
const PS1 = ["RunBridge.ps1", "InstallMenu.ps1", "Configure.ps1"];

describe("ExtendScript files", () => {
  test.each(JSX)("%s is ES3 after its directive line", (name) => {
    const text = readScript(name);
    const [directive, ...rest] = text.split("\n");
    expect(directive).toBe("#target illustrator");
    expect(() => parse(rest.join("\n"), ES3)).not.toThrow();
  });

  test.each(JSX)("%s uses nothing the engine lacks", (name) => {
    // Identifiers and members that came with ES5 or later; strings and comments do not count.
    const globals = new Set(["JSON", "Symbol", "Promise", "Map", "Set"]);
    const members = new Set(["forEach", "map", "filter", "reduce", "some", "every", "lastIndexOf", "trim", "bind"]);
    const statics = new Set([
      "Object.keys",
      "Object.create",
      "Object.defineProperty",
      "Object.freeze",
      "Object.assign",
      "Array.isArray",
      "Date.now",
    ]);
    const used = [];
    const seen = [];
    for (const token of tokenizer(body(readScript(name)), ES3)) {
      const word = token.type.label === "name" ? token.value : null;
      const [before, dot] = seen.slice(-2);
      if (word && dot === "." && (members.has(word) || statics.has(`${before}.${word}`))) used.push(word);
      else if (word && dot !== "." && globals.has(word)) used.push(word);
      seen.push(word ?? token.type.label);
    }
    expect(used).toEqual([]);
  });

  test("a modern script would be refused by the same guard", () => {
    for (const modern of [
      "var a = { b: 1, };",
      "var f = (x) => x;",
      "var n = {}; n.in = 1;",
      "let a = 1;",
      "var s = `t`;",
    ])
      expect(() => parse(modern, ES3), modern).toThrow();
  });
});

describe("PowerShell scripts", () => {
  test.each(PS1)("%s stops at the first error and uses line feeds only", (name) => {
    const text = readScript(name);
    expect(text).not.toContain("\r");
    expect(text.endsWith("\n")).toBe(true);
    expect(text.charCodeAt(0)).not.toBe(0xfeff); // the mark is added when the file is written
    expect(text).toMatch(/^\$ErrorActionPreference = 'Stop'$/m);
  });

  test("RunBridge.ps1 runs the script in Illustrator with or without the data path", () => {
    const text = readScript("RunBridge.ps1");
    expect(text).toMatch(/param\(\s*\[Parameter\(Mandatory = \$true\)\]\[string\]\$Script,\s*\[string\]\$Data\s*\)/);
    // The parameters come first, then the error preference and the UTF-8 output.
    expect(text.indexOf("param(")).toBeLessThan(text.indexOf("$ErrorActionPreference"));
    expect(text).toContain("New-Object System.Text.UTF8Encoding($false)");
    expect(text).toContain("[Console]::OutputEncoding = $utf8");
    expect(text).toContain("$OutputEncoding = $utf8");
    expect(text).toContain("New-Object -ComObject Illustrator.Application");
    expect(text).toMatch(
      /if \(\$Data\) \{\s*\$result = \$illustrator\.DoJavaScriptFile\(\$Script, @\(\$Data\)\)\s*\} else \{\s*\$result = \$illustrator\.DoJavaScriptFile\(\$Script\)\s*\}/,
    );
    expect(text).toContain("Write-Output $result");
  });

  test("InstallMenu.ps1 copies into every script folder of every Illustrator", () => {
    const text = readScript("InstallMenu.ps1");
    expect(text).toContain("Join-Path $env:LOCALAPPDATA 'Pliantora/IllustratorBridge'");
    expect(text).toContain("Join-Path $env:ProgramFiles 'Adobe'");
    expect(text).toContain("-like 'Adobe Illustrator*'");
    expect(text).toContain("'Presets'");
    expect(text).toContain("@('Scripts', '脚本')");
    expect(text).toContain("Join-Path $bridge 'SendToPliantora.jsx'");
    expect(text).toContain("'Send to Pliantora.jsx'");
    expect(text).toContain("throw '未找到 Illustrator 脚本目录，可使用桌面快捷方式发送'");
    expect(text).toContain("Write-Host '安装完成。重启 Illustrator 后，在 文件 > 脚本 中选择 Send to Pliantora。'");
  });

  test("Configure.ps1 makes the desktop shortcut, then installs the menu script", () => {
    const text = readScript("Configure.ps1");
    expect(text).toContain("New-Object -ComObject WScript.Shell");
    expect(text).toContain("$shell.SpecialFolders.Item('Desktop')");
    expect(text).toContain("'发送刀模到 Pliantora.lnk'");
    expect(text).toContain("Join-Path $env:SystemRoot 'System32/WindowsPowerShell/v1.0/powershell.exe'");
    expect(text).toContain(
      `$shortcut.Arguments = '-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File "' + $runBridge + '" -Script "' + $sendScript + '"'`,
    );
    expect(text).toContain("Join-Path $bridge 'RunBridge.ps1'");
    expect(text).toContain("$shortcut.WindowStyle = 7");
    expect(text).toContain("$shortcut.Save()");
    expect(text).toMatch(
      /try \{\s*& \(Join-Path \$bridge 'InstallMenu\.ps1'\)\s*\} catch \{\s*Write-Output '桌面发送快捷方式已创建。Illustrator 菜单脚本安装需要管理员权限，可对 InstallMenu\.ps1 使用管理员运行；也可用 文件 > 脚本 > 其他脚本 运行 SendToPliantora\.jsx。'\s*\}/,
    );
    // The shortcut is saved before the installer runs, so its failure cannot undo it.
    expect(text.indexOf("$shortcut.Save()")).toBeLessThan(text.indexOf("InstallMenu.ps1'"));
  });
});
