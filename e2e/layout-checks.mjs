// Checks of the workbench's layout that run inside the page (Chromium or the desktop host), so both
// engines are held to the same boxes. Each gives a list of problems; an empty list passes.
import { bridgeTask } from "./fixtures/bridge-task.mjs";
import { clickWhenReady } from "./limits.mjs";

/**
 * The frame with a sample open: both views tall enough, nothing over the net's drawing, the
 * drawing's texts inside it, the 3D overlays clear of each other, texts that must keep one line on
 * one line, and the controls inside the boxes that clip them.
 */
export function frameProblems() {
  const problems = [];
  const box = (el) => el.getBoundingClientRect();
  const shown = (el) => {
    const r = box(el);
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  };
  const meet = (a, b) =>
    a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const inside = (a, b) =>
    a.left >= b.left - 1 && a.right <= b.right + 1 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  const name = (el) =>
    `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.split(" ")[0]}` : ""} "${(el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 24)}"`;
  // Lines of text only (icons sit at their own heights); texts of several sizes on one line overlap
  // each other's heights.
  const lines = (el) => {
    const rects = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.width > 0) rects.push(r);
    }
    rects.sort((a, b) => a.top - b.top);
    let count = 0;
    let bottom = -Infinity;
    for (const r of rects) {
      if (r.top >= bottom - 2) count++;
      bottom = r.top >= bottom - 2 ? r.bottom : Math.max(bottom, r.bottom);
    }
    return count;
  };
  /** The first ancestor (or the window) that cuts the element off, or null. */
  const clipper = (el) => {
    const r = box(el);
    const win = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    if (!inside(r, win)) return "the window";
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      if (!inside(r, box(a))) return name(a);
    }
    return null;
  };
  const one = (el, what) => {
    if (el && shown(el) && lines(el) > 1) problems.push(`${what} takes ${lines(el)} lines`);
  };
  const apart = (a, b, what) => {
    if (a && b && shown(a) && shown(b) && meet(box(a), box(b))) problems.push(`${what} overlap`);
  };
  const whole = (el) => {
    const c = el && shown(el) ? clipper(el) : null;
    if (c) problems.push(`${name(el)} is cut off by ${c}`);
  };
  const q = (s) => document.querySelector(s);
  const qa = (s) => [...document.querySelectorAll(s)];

  // Both views usable.
  const svg = q("svg.net-svg");
  const canvas = q(".scene-host canvas");
  if (!svg || box(svg).height < 200) problems.push(`the net's drawing is ${svg ? box(svg).height : 0} px tall`);
  if (!canvas || box(canvas).height < 200) problems.push(`the 3D canvas is ${canvas ? box(canvas).height : 0} px tall`);
  // Nothing of the strip under the 3D canvas lies over it; the view controls keep to its top row.
  if (canvas) {
    const c = box(canvas);
    for (const el of [q(".viewport-bottom"), q(".tool-hint"), q(".fold-control")])
      if (el && shown(el) && meet(box(el), c)) problems.push(`${name(el)} lies over the 3D canvas`);
    const controls = q(".view-controls");
    if (controls && box(controls).bottom > c.top + 48)
      problems.push(`the view controls reach ${Math.round(box(controls).bottom - c.top)} px into the 3D canvas`);
  }
  if (svg) {
    const drawing = box(svg);
    // Nothing of the net panel lies over the drawing, nor does a floating panel.
    for (const el of [...qa(".net-panel *"), ...qa(".dock-panel.is-floating")]) {
      if (el === svg || svg.contains(el) || el.contains(svg) || !shown(el)) continue;
      if (meet(box(el), drawing)) problems.push(`${name(el)} lies over the net's drawing`);
    }
    // Sheet names and edge labels are drawn whole, and no name over a label.
    for (const t of svg.querySelectorAll("text"))
      if (shown(t) && !inside(box(t), drawing)) problems.push(`the net's text "${t.textContent}" is cut off`);
    // No text over another: names (with the hole target's note), labels, lock marks.
    const texts = [...svg.querySelectorAll("text")].filter(shown);
    const shrunk = (t) => {
      const r = box(t);
      return { left: r.left + 1, right: r.right - 1, top: r.top + 1, bottom: r.bottom - 1 };
    };
    for (const [i, a] of texts.entries())
      for (const b of texts.slice(i + 1))
        if (meet(shrunk(a), shrunk(b)))
          problems.push(`the net's texts "${a.textContent}" and "${b.textContent}" overlap`);
  }

  // 3D overlays: the heading clear of the controls and tips; the bottom row side by side.
  for (const line of qa(".viewport-heading > *")) {
    apart(line, q(".view-controls"), `3D heading ${name(line)} and the view controls`);
    apart(line, q(".navigation-tip"), `3D heading ${name(line)} and the navigation tip`);
    apart(line, q(".viewport-notes"), `3D heading ${name(line)} and the axis legend`);
  }
  apart(q(".tool-hint"), q(".fold-control"), "the tool hint and the fold control");
  for (const span of qa(".fold-control span, .fold-control strong")) one(span, `fold control ${name(span)}`);
  for (const el of [q(".view-controls"), q(".tool-hint"), q(".fold-control"), ...qa(".view-controls > *")]) whole(el);

  // Header: subtitles on one line, the unsaved mark beside the actions, not under them.
  one(q(".brand-sub"), "the header subtitle");
  one(q(".net-title"), "the net's title and subtitle");
  for (const a of qa(".header-actions > *")) apart(q(".project-title small"), a, `the status text and ${name(a)}`);
  for (const el of qa(".net-header-right > *")) whole(el);
  apart(q(".net-title"), q(".net-header-right"), "the net's title and its buttons");
  return problems;
}

/** The dieline editor's side panel: no horizontal scrolling, every text within the panel. */
export function dielineSideProblems() {
  const problems = [];
  const side = document.querySelector(".dieline-side");
  if (!side) return ["no dieline side panel"];
  if (side.scrollWidth > side.clientWidth + 1)
    problems.push(`the side panel scrolls sideways (${side.scrollWidth} > ${side.clientWidth})`);
  const panel = side.getBoundingClientRect();
  const right = panel.left + side.clientWidth;
  for (const el of side.querySelectorAll("*")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0) continue;
    const text = (el.textContent || "").trim().slice(0, 24);
    if (r.right > right + 1) problems.push(`"${text}" runs past the panel`);
    if (el.children.length === 0 && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "visible")
      problems.push(`"${text}" is cut`);
  }
  return problems;
}

/**
 * The round hole of the liner sample as drawn, and the scale note against the drawing: the hole's
 * drawn width over its height, the note's px/mm and the drawing's own px per mm.
 */
export function netProportions() {
  const svg = document.querySelector("svg.net-svg");
  let hole = null;
  for (const path of svg.querySelectorAll("g[data-net-sheet] > path")) {
    for (const part of (path.getAttribute("d") || "").split(/(?=M)/)) {
      const probe = document.createElementNS("http://www.w3.org/2000/svg", "path");
      probe.setAttribute("d", part);
      path.parentNode.appendChild(probe);
      const b = probe.getBBox();
      const m = probe.getScreenCTM();
      probe.remove();
      // The circle: a box about as wide as high, the smallest such.
      if (b.width > 0 && Math.abs(b.width / b.height - 1) < 0.02 && (!hole || b.width < hole.w))
        hole = { w: b.width, ratio: (b.width * Math.abs(m.a)) / (b.height * Math.abs(m.d)) };
    }
  }
  const note = Number(/([\d.]+) px\/mm/.exec(document.querySelector(".net-scale").textContent)?.[1]);
  const m = svg.getScreenCTM();
  // The fit: the sheets' box with 15 % to spare, at least 10 mm each way, in the pane's drawing.
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const g of svg.querySelectorAll("g[data-net-sheet]")) {
    const b = g.querySelector(":scope > path").getBBox();
    const t = g.transform.baseVal.consolidate()?.matrix ?? { e: 0, f: 0 };
    [x0, y0] = [Math.min(x0, b.x + t.e), Math.min(y0, b.y + t.f)];
    [x1, y1] = [Math.max(x1, b.x + b.width + t.e), Math.max(y1, b.y + b.height + t.f)];
  }
  const pane = svg.getBoundingClientRect();
  const fit = 1 / (Math.max(Math.max(10, x1 - x0) / pane.width, Math.max(10, y1 - y0) / pane.height) * 1.15);
  return { holeRatio: hole ? hole.ratio : null, note, pxPerMm: m.a, pxPerMmY: m.d, fit };
}

/**
 * How many pixels of the 3D canvas are dark (piece outlines), with the overlays hidden: none when
 * nothing is drawn (the canvas's clear colour and the grid are light). `png` is a base64 screenshot
 * of the canvas's box; given as { png, paper: true }, the pixels warm in colour are counted instead
 * (red well above blue: the paper, which the backgrounds, grids, edges and a blank canvas never are).
 */
export async function darkPixels(shot) {
  const { png, paper = false } = typeof shot === "string" ? { png: shot } : shot;
  const img = new Image();
  img.src = `data:image/png;base64,${png}`;
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.width;
  c.height = img.height;
  const g = c.getContext("2d");
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (paper ? d[i] > d[i + 2] + 15 : 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2] < 130) n++;
  }
  return n;
}

/** In the page: from now on lists in `window.__glCanvases` every canvas that gets a WebGL2 context. */
export function countWebglCanvases() {
  const own = HTMLCanvasElement.prototype.getContext;
  window.__glCanvases = [];
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    const gl = own.call(this, kind, ...rest);
    if (gl && kind === "webgl2" && !window.__glCanvases.includes(this)) window.__glCanvases.push(this);
    return gl;
  };
}

/**
 * In the page: watches the forming dialog's status line, so that `answered(done)` tells when it
 * shows `done` again after leaving it (a new answer, not the last one still shown).
 */
export function watchFormingStatus(done) {
  const status = document.querySelector(".formation-dialog [role=status]");
  window.__left = status.textContent !== done;
  window.__watch?.disconnect();
  window.__watch = new MutationObserver(() => {
    if (status.textContent !== done) window.__left = true;
  });
  window.__watch.observe(status, { childList: true, characterData: true, subtree: true });
}

/** In the page: the status line shows `done` as a new answer since `watchFormingStatus`. */
export function answered(done) {
  return window.__left && document.querySelector(".formation-dialog [role=status]")?.textContent === done;
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/**
 * True once the net's texts are drawn for the scale the net is drawn at: names and labels follow a
 * new scale a moment after the drawing (a frame, more on a busy machine), and are placed for it.
 */
export function netTextsSettled() {
  return [...document.querySelectorAll("svg.net-svg text")].every((t) => {
    const m = t.getScreenCTM();
    return !m || Math.abs(Math.hypot(m.a, m.b) - 1) < 0.01;
  });
}

/** Polls `probe` (run in the page with `arg`) until it gives a truthy value. */
async function until(page, probe, arg, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(probe, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * Polls `probe` in the page until `settled` holds for what it gives or `timeout` passes; gives the
 * last value either way, for a check that reports where things stayed.
 */
async function settle(page, probe, settled, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(probe);
    if (settled(v) || Date.now() > end) return v;
    await sleep(100);
  }
}

/**
 * Clicks the button (or menu item) whose text or label is `text`, inside the page, once it is shown
 * and enabled: after a load or a resize the workbench may not have drawn it yet.
 */
function clickIn(page, text) {
  return clickWhenReady(page, "button, [role=menuitem], summary", text);
}

/**
 * Opens a sample from the workspace bar and waits until the net shows it and, unless `scene` is
 * false (no WebGL), the 3D view has drawn its triangles.
 */
export async function openSample(page, label, { scene = true } = {}) {
  await clickIn(page, "示例结构");
  await clickIn(page, label);
  await until(
    page,
    ([label, scene]) => {
      const status = document.querySelector(".statusbar")?.textContent ?? "";
      const sheets = Number(/(\d+) 个对象/.exec(status)?.[1]);
      return (
        document.querySelector(".project-title input")?.value === label &&
        document.querySelectorAll("svg.net-svg g[data-net-sheet]").length === sheets &&
        (!scene || /[1-9]\d* 三角面/.test(status))
      );
    },
    [label, scene],
    `the sample ${label}`,
  );
}

/** The proportions of the liner sample's net, now and after zooming in about the drawing's middle. */
export async function proportionsBeforeAndAfterZoom(page) {
  const before = await page.evaluate(netProportions);
  const note = before.note;
  await page.evaluate(() => {
    const svg = document.querySelector("svg.net-svg");
    const r = svg.getBoundingClientRect();
    for (let i = 0; i < 4; i++)
      svg.dispatchEvent(
        new WheelEvent("wheel", {
          deltaY: -300,
          clientX: r.left + r.width / 2,
          clientY: r.top + r.height / 2,
          bubbles: true,
          cancelable: true,
        }),
      );
  });
  await until(page, (n) => !document.querySelector(".net-scale").textContent.includes(`${n} px/mm`), note, "the zoom");
  const after = await page.evaluate(netProportions);
  await clickIn(page, "展开图适配全部");
  return { before, after };
}

/**
 * Problems of proportions: a round hole drawn round and a scale note that tells the drawing's scale,
 * within 1 %; fitted, the scale is the fit's (labels and names find room inside the pane by
 * themselves).
 */
export function proportionProblems(p, when) {
  const out = [];
  if (when === "fitted" && Math.abs(p.pxPerMm / p.fit - 1) > 0.01)
    out.push(`${when}: the net is drawn at ${p.pxPerMm.toFixed(3)} px/mm, the fit gives ${p.fit.toFixed(3)}`);
  if (p.holeRatio === null) return [`${when}: no round hole found in the net`];
  if (Math.abs(p.holeRatio - 1) > 0.01)
    out.push(`${when}: the round hole is drawn ${p.holeRatio.toFixed(3)} times as wide as high`);
  if (Math.abs(p.note / p.pxPerMm - 1) > 0.01)
    out.push(`${when}: the scale note says ${p.note} px/mm, the drawing has ${p.pxPerMm.toFixed(3)}`);
  if (Math.abs(p.pxPerMmY / p.pxPerMm - 1) > 0.01)
    out.push(`${when}: ${p.pxPerMm.toFixed(3)} px/mm across, ${p.pxPerMmY.toFixed(3)} down`);
  return out;
}

/**
 * What a button opens comes into view, a floated panel keeps off the 3D view's controls: gives
 * problems. Leaves the panels as they were.
 */
export async function panelProblems(page) {
  const problems = [];
  await clickIn(page, "ƒ 参数");
  const shown = await until(
    page,
    () => {
      const panel = document.querySelector('[data-panel="ParameterPanel-1"]');
      if (!panel || panel.hidden) return null;
      const p = panel.getBoundingClientRect();
      const s = document.querySelector(".properties-scroll").getBoundingClientRect();
      return { top: p.top, bar: p.top + 34, from: s.top, to: s.bottom };
    },
    null,
    "the parameter panel",
  );
  // The column scrolls once the panel is drawn: a frame later, which a busy machine may delay.
  const inView = (at) => at.top >= at.from - 1 && at.bar <= at.to + 1;
  const at = await settle(
    page,
    () => {
      const p = document.querySelector('[data-panel="ParameterPanel-1"]').getBoundingClientRect();
      const s = document.querySelector(".properties-scroll").getBoundingClientRect();
      return { top: p.top, bar: p.top + 34, from: s.top, to: s.bottom };
    },
    inView,
  );
  if (!inView(at))
    problems.push(
      `ƒ 参数 opened the parameter panel out of view (bar at ${at.top}, column ${at.from}..${at.to}; first ${shown.top})`,
    );
  // Only the column scrolls: the page around it stays put.
  const pageScroll = await page.evaluate(() => [
    document.scrollingElement.scrollTop,
    document.querySelector(".app-shell").scrollTop,
  ]);
  if (pageScroll.some((v) => v !== 0)) problems.push(`ƒ 参数 scrolled the page itself (${pageScroll.join(", ")})`);
  await clickIn(page, "ƒ 参数");

  await clickWhenReady(page, '[data-panel="App-1"] button[title="浮动面板"]');
  await until(page, () => !!document.querySelector('[data-panel="App-1"].is-floating'), null, "the floated panel");
  const over = await page.evaluate(() => {
    const a = document.querySelector('[data-panel="App-1"]').getBoundingClientRect();
    const b = document.querySelector(".view-controls").getBoundingClientRect();
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  });
  if (over) problems.push("a floated panel covers the 3D view's controls");
  await clickWhenReady(page, '[data-panel="App-1"] button[title="停靠回属性栏"]');
  await until(page, () => !document.querySelector('[data-panel="App-1"].is-floating'), null, "the docked panel");
  return problems;
}

/** Opens the dieline editor with a small task (a rectangle with a fold across) and checks its side panel. */
export async function dielineProblems(page) {
  await page.evaluate((task) => {
    const input = document.querySelector('input[aria-label="联动数据文件"]');
    const files = new DataTransfer();
    files.items.add(new File([JSON.stringify(task)], "box.json", { type: "application/json" }));
    input.files = files.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, bridgeTask("ai-1734567890123-42"));
  await until(
    page,
    () => /本地识别/.test(document.querySelector(".dieline-status")?.textContent ?? ""),
    null,
    "the recognition",
  );
  await clickIn(page, "节点");
  await until(
    page,
    () =>
      [...document.querySelectorAll(".dieline-editor button[aria-pressed=true]")].some(
        (b) => b.textContent.trim() === "节点",
      ),
    null,
    "the node tool",
  );
  const problems = await page.evaluate(dielineSideProblems);
  await clickIn(page, "取消导入");
  await until(page, () => !document.querySelector(".dieline-editor"), null, "the editor to close");
  return problems;
}

/**
 * The pointer and keys of a test, the same in both engines: click(x, y) at window coordinates,
 * type(text) and press(key) into the focused element, and shot(name), which keeps a picture of the
 * window when the run asks for pictures.
 * @typedef {{ click(x: number, y: number): Promise<void>, type(text: string): Promise<void>,
 *   press(key: string): Promise<void>, shot(name: string): Promise<void> }} Input
 */

/**
 * A number typed past its field's range is committed as the nearest limit, and the field says so:
 * the sheet's height typed after its shown value, as a user does who clicks into the field without
 * selecting its text. The change is undone afterwards.
 * @param {Input} input
 */
export async function typedNumberProblems(page, input) {
  const problems = [];
  const at = await page.evaluate(() => {
    const f = document.querySelector('[data-panel="App-16"] input[aria-label="高度"]');
    f.scrollIntoView({ block: "center" });
    const r = f.getBoundingClientRect();
    return { x: r.left + r.width / 3, y: r.top + r.height / 2, value: f.value };
  });
  await input.click(at.x, at.y);
  await input.press("End");
  await input.type("150");
  await input.press("Enter");
  const typed = `${at.value}150`;
  const shown = await until(
    page,
    () => {
      const f = document.querySelector('[data-panel="App-16"] input[aria-label="高度"]');
      const note = f.closest("label").querySelector(".number-note");
      return note && note.getBoundingClientRect().height > 0 ? { value: f.value, note: note.textContent } : null;
    },
    null,
    "the note of the height field",
  ).catch(() => null);
  await input.shot("typed-number");
  if (!shown) problems.push(`typing ${typed} into the height field shows no note`);
  else {
    if (shown.value !== "5000") problems.push(`the height field shows ${shown.value} after ${typed}`);
    if (shown.note !== "超出范围 1～5000 mm，已改为 5000 mm")
      problems.push(`the height field's note reads "${shown.note}"`);
  }
  await clickIn(page, "撤销 Ctrl+Z");
  return problems;
}

/**
 * A hole edit as a user starts it: a face picked in the net, then the rectangle tool. The creation
 * bar asks to confirm on the right: "应用切孔" is then in view in the properties column, and the
 * frame holds (the note "面上绘孔 · 确定后扣除" stands beside the sheet's name, not over it). The edit
 * is cancelled afterwards.
 * @param {Input} input
 */
export async function holeEditProblems(page, input) {
  const problems = [];
  await clickIn(page, "面模式");
  const at = await page.evaluate(() => {
    // The current sheet is drawn after the others.
    const path = [...document.querySelectorAll("svg.net-svg > g[data-net-sheet]")]
      .at(-1)
      .querySelector(":scope > path");
    const b = path.getBBox();
    const p = new DOMPoint(b.x + b.width / 2, b.y + b.height / 2).matrixTransform(path.getScreenCTM());
    return { x: p.x, y: p.y };
  });
  await input.click(at.x, at.y);
  await until(page, () => /纸面 \d/.test(document.querySelector(".properties")?.textContent ?? ""), null, "a face");
  await clickIn(page, "矩形");
  await until(
    page,
    () =>
      (document.querySelector(".creation-bar")?.textContent ?? "").includes("正在所选面上绘孔 · 画完后点击右侧确定"),
    null,
    "the hole edit",
  );
  // The column scrolls once the panel is drawn: a frame later, which a busy machine may delay.
  const applyInView = (a) => a !== null && a.top >= a.from - 1 && a.bottom <= a.to + 1;
  const apply = await settle(
    page,
    () => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "应用切孔");
      if (!b) return null;
      const r = b.getBoundingClientRect();
      const c = document.querySelector(".properties-scroll").getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, from: c.top, to: Math.min(c.bottom, innerHeight) };
    },
    applyInView,
  );
  if (!apply) problems.push("no 应用切孔 during a hole edit");
  else if (!applyInView(apply))
    problems.push(`应用切孔 is out of view (${apply.top}..${apply.bottom}, column ${apply.from}..${apply.to})`);
  const note = await page.evaluate(() => {
    const n = document.querySelector("svg.net-svg text[data-net-name] tspan[data-net-hole-note]");
    return n ? n.textContent : null;
  });
  if (note !== "面上绘孔 · 确定后扣除") problems.push(`the hole target's note reads ${JSON.stringify(note)}`);
  await until(page, netTextsSettled, null, "the net's texts at the net's scale");
  // The net places its texts anew for the hole target's note, a little after it shows.
  const during = await settle(page, frameProblems, (p) => p.length === 0);
  problems.push(...during.map((p) => `during a hole edit: ${p}`));
  await input.shot("hole-edit");
  await clickIn(page, "取消编辑，恢复原模型");
  await until(page, () => !document.querySelector("tspan[data-net-hole-note]"), null, "the hole edit to end");
  await clickIn(page, "边模式");
  return problems;
}

/**
 * Everything the layout tests check on one window size, with the liner sample open: the frame,
 * the net's proportions before and after a zoom, the panels, a number typed past its range, a hole
 * edit's confirming control, the dieline editor. Each key holds its problems.
 * @param {Input} input
 */
export async function workbenchProblems(page, input) {
  await openSample(page, "外盒与内衬");
  await until(page, netTextsSettled, null, "the net's texts at the net's scale");
  const frame = await page.evaluate(frameProblems);
  await input.shot("frame");
  const { before, after } = await proportionsBeforeAndAfterZoom(page);
  return {
    frame,
    proportions: [...proportionProblems(before, "fitted"), ...proportionProblems(after, "zoomed")],
    panels: await panelProblems(page),
    typedNumbers: await typedNumberProblems(page, input),
    holeEdit: await holeEditProblems(page, input),
    dieline: await dielineProblems(page),
  };
}

/** No problems of `workbenchProblems`. */
export const NO_PROBLEMS = { frame: [], proportions: [], panels: [], typedNumbers: [], holeEdit: [], dieline: [] };

/** How many dark pixels the 3D canvas shows with every overlay hidden (`shoot` gives a base64 PNG of a box). */
export async function canvasDarkPixels(page, shoot) {
  const clip = await page.evaluate(() => {
    for (const el of document.querySelectorAll(".viewport > :not(.scene-host), .gizmo-labels, .gesture-label, .toast"))
      el.style.visibility = "hidden";
    const r = document.querySelector(".scene-host canvas").getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  try {
    return await page.evaluate(darkPixels, await shoot(clip));
  } finally {
    await page.evaluate(() => {
      for (const el of document.querySelectorAll(
        ".viewport > :not(.scene-host), .gizmo-labels, .gesture-label, .toast",
      ))
        el.style.visibility = "";
    });
  }
}
