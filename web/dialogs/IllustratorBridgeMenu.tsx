// The workbench's header menu "Illustrator 联动", and the dieline editor of the task it opened.
import { ChevronDown, Link2 } from "lucide-react";
import { useEffect, useReducer, useRef, useState } from "react";
import { DielineEditor } from "../dieline/DielineEditor";
import { invoke, isDesktopHost } from "../host/desktop";
import { BridgeMenu, type BridgeMenuProps } from "../bridge/bridgeMenu";
import "./bridgeMenu.css";

/** The bridge menu; in the desktop host it also watches the Illustrator inbox while it is shown. */
export function IllustratorBridgeMenu(props: BridgeMenuProps) {
  const input = useRef<HTMLInputElement>(null);
  const details = useRef<HTMLDetailsElement>(null);
  const chooseFile = () => input.current?.click();
  // The panel closes once an entry is chosen, and on a press anywhere else, as menus do.
  const choose = (step: () => void) => () => {
    details.current?.removeAttribute("open");
    step();
  };
  const [menu] = useState(
    () =>
      new BridgeMenu(props, {
        isDesktopHost,
        invoke: (cmd, args) => invoke(cmd, args),
        openFileChooser: chooseFile,
        setInterval: (fn, ms) => window.setInterval(fn, ms),
        clearInterval: (handle) => window.clearInterval(handle as number),
      }),
  );
  menu.update(props);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      if (details.current && !details.current.contains(e.target as Node)) details.current.removeAttribute("open");
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, []);
  useEffect(() => {
    const off = menu.subscribe(redraw);
    menu.start();
    return () => {
      off();
      menu.stop();
    };
  }, [menu]);

  const { task, draft, busy, errorText } = menu;
  const { blocked } = props;
  return (
    <>
      <details className="ai-menu" ref={details}>
        <summary>
          <Link2 size={16} aria-hidden="true" />
          Illustrator 联动
          <ChevronDown size={14} aria-hidden="true" className="ai-menu-chevron" />
        </summary>
        <div className="ai-menu-panel">
          <button type="button" disabled={busy || blocked} onClick={choose(() => menu.read())}>
            从 Illustrator 读取
          </button>
          <button type="button" disabled={busy || blocked} onClick={choose(() => menu.send())}>
            发送到 Illustrator
          </button>
          <button type="button" disabled={busy} onClick={choose(() => menu.setUp())}>
            配置联动脚本
          </button>
          <button type="button" disabled={blocked} onClick={choose(chooseFile)}>
            导入联动数据文件
          </button>
          {errorText !== "" && !task && (
            <p role="alert" className="ai-menu-alert">
              {errorText}
            </p>
          )}
        </div>
      </details>
      <input
        ref={input}
        type="file"
        hidden
        accept=".json,.plai,.pldraft"
        aria-label="联动数据文件"
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Cleared at once, so the same file can be chosen again.
          e.target.value = "";
          void menu.importFile(file);
        }}
      />
      {task && (
        <DielineEditor
          key={task.id}
          task={task}
          draft={draft ?? undefined}
          notify={props.notify}
          onClose={() => menu.onEditorClose()}
          onImport={(result) => menu.onEditorImport(result)}
        />
      )}
    </>
  );
}
