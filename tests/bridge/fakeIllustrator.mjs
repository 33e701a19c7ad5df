// A small stand-in for Illustrator's scripting world, enough to run the bridge's ExtendScript
// files in Node: documents with artboards, layers, groups, compound paths and path items; the
// script engine's File and Folder objects on the real file system, $.getenv and alert. The world
// can be written to and read from JSON, so a stand-in "powershell.exe" keeps it between calls.
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import vm from "node:vm";

/**
 * A collection as the scripting model gives it: indexed, with length, add() where items are made.
 * `items` is a list, or a function giving it when first looked at.
 */
function collection(items, add) {
  let list = typeof items === "function" ? null : items;
  const all = () => (list ??= items());
  const c = {
    get length() {
      return all().length;
    },
  };
  return new Proxy(c, {
    get(target, key) {
      if (key === "add") return add;
      if (typeof key === "string" && /^\d+$/.test(key)) return all()[Number(key)];
      return target[key];
    },
  });
}

class Color {
  constructor(spec) {
    Object.assign(this, spec);
  }
}

export class RGBColor {
  constructor() {
    this.typename = "RGBColor";
    this.red = 0;
    this.green = 0;
    this.blue = 0;
  }
}

class Item {
  constructor(typename, parent, spec = {}) {
    this.typename = typename;
    this.parent = parent;
    this.name = spec.name ?? "";
    this.hidden = spec.hidden ?? false;
    this.locked = spec.locked ?? false;
    this.tag = spec.id;
  }
  get layer() {
    let p = this.parent;
    while (p && p.typename !== "Layer") p = p.parent;
    return p;
  }
  remove() {
    const list = this.parent.children;
    list.splice(list.indexOf(this), 1);
  }
}

class PathItem extends Item {
  constructor(parent, spec = {}) {
    super("PathItem", parent, spec);
    this.guides = spec.guides ?? false;
    this.clipping = spec.clipping ?? false;
    this.closed = spec.closed ?? false;
    this.filled = spec.filled ?? false;
    this.stroked = spec.stroked ?? true;
    this.strokeWidth = spec.strokeWidth ?? 1;
    this.points = (spec.points ?? []).map((p) =>
      Array.isArray(p)
        ? { anchor: p, leftDirection: p, rightDirection: p }
        : { anchor: p.anchor, leftDirection: p.left ?? p.anchor, rightDirection: p.right ?? p.anchor },
    );
    this.color = spec.stroke === undefined ? null : spec.stroke;
    this.colorReads = 0;
  }
  // The real object fails when its stroke colour is read twice within one expression; here any
  // second read fails, which holds the export script to reading it once.
  get strokeColor() {
    if (this.color && this.color.throws) throw new Error("stroke colour cannot be read");
    if (++this.colorReads > 1) throw new Error("the stroke colour was read twice");
    return this.color === null ? null : new Color(this.color);
  }
  set strokeColor(c) {
    this.color = { ...c };
  }
  get pathPoints() {
    return collection(this.points.map((p) => ({ ...p })));
  }
  setEntirePath(points) {
    this.points = Array.from(points, (p) => ({
      anchor: [p[0], p[1]],
      leftDirection: [p[0], p[1]],
      rightDirection: [p[0], p[1]],
    }));
  }
  get geometricBounds() {
    const xs = this.points.map((p) => p.anchor[0]);
    const ys = this.points.map((p) => p.anchor[1]);
    return [Math.min(...xs), Math.max(...ys), Math.max(...xs), Math.min(...ys)];
  }
}

class Container extends Item {
  constructor(typename, parent, spec = {}) {
    super(typename, parent, spec);
    this.children = [];
  }
  get pageItems() {
    return collection(this.children);
  }
  get groupItems() {
    return collection(
      () => this.children.filter((c) => c.typename === "GroupItem"),
      () => this.adopt(new Container("GroupItem", this)),
    );
  }
  get pathItems() {
    return collection(
      () => this.children.filter((c) => c.typename === "PathItem"),
      () => this.adopt(new PathItem(this)),
    );
  }
  adopt(item) {
    this.children.push(item);
    return item;
  }
}

class Layer extends Container {
  constructor(parent, spec = {}) {
    super("Layer", parent, spec);
    this.visible = spec.visible ?? true;
    this.sublayers = [];
    delete this.hidden;
  }
  get layers() {
    return collection(this.sublayers);
  }
  remove() {
    const list = this.parent.layerList;
    list.splice(list.indexOf(this), 1);
  }
  get layerList() {
    return this.sublayers;
  }
}

class Document {
  constructor(app, spec = {}) {
    this.typename = "Document";
    this.app = app;
    this.name = spec.name ?? "未标题-1";
    this.colorSpace = spec.colorSpace ?? "DocumentColorSpace.RGB";
    this.width = spec.width ?? 595.28;
    this.height = spec.height ?? 841.89;
    this.rulerUnits = spec.rulerUnits ?? "RulerUnits.Points";
    this.boards = spec.artboards ?? [[0, this.height, this.width, 0]];
    this.activeBoard = spec.activeArtboard ?? 0;
    this.layerList = [];
    this.selectionTags = spec.selection ?? [];
  }
  get layers() {
    return collection(this.layerList, () => {
      const layer = new Layer(this, { name: `图层 ${this.layerList.length + 1}` });
      this.layerList.unshift(layer);
      return layer;
    });
  }
  get artboards() {
    const boards = this.boards.map((r) => ({ artboardRect: [...r] }));
    const c = collection(boards);
    return new Proxy(c, {
      get: (t, k) => (k === "getActiveArtboardIndex" ? () => this.activeBoard : t[k]),
    });
  }
  /** Every page item in document order: each layer's items, then its sub-layers, depth first. */
  allItems() {
    const out = [];
    const walk = (item) => {
      out.push(item);
      if (item.children && item.typename !== "Layer") item.children.forEach(walk);
    };
    const layer = (l) => {
      l.children.forEach(walk);
      l.sublayers.forEach(layer);
    };
    this.layerList.forEach(layer);
    return out;
  }
  get pageItems() {
    return collection(() => this.allItems());
  }
  get selection() {
    const all = this.allItems();
    return this.selectionTags.map((t) => all.find((i) => i.tag === t));
  }
}

function buildItem(parent, spec) {
  switch (spec.type) {
    case "PathItem":
      return new PathItem(parent, spec);
    case "GroupItem":
    case "CompoundPathItem": {
      const c = new Container(spec.type, parent, spec);
      c.clipped = spec.clipped ?? false;
      for (const child of spec.items ?? []) c.children.push(buildItem(c, child));
      return c;
    }
    default:
      return new Item(spec.type, parent, spec);
  }
}

function buildLayer(parent, spec) {
  const layer = new Layer(parent, spec);
  for (const item of spec.items ?? []) layer.children.push(buildItem(layer, item));
  for (const sub of spec.layers ?? []) layer.sublayers.push(buildLayer(layer, sub));
  return layer;
}

function dumpItem(item) {
  const out = { type: item.typename, name: item.name };
  if (item.typename === "PathItem") {
    Object.assign(out, {
      closed: item.closed,
      filled: item.filled,
      stroked: item.stroked,
      strokeWidth: item.strokeWidth,
      stroke: item.color,
      points: item.points.map((p) => p.anchor),
    });
  } else if (item.children) {
    out.items = item.children.map(dumpItem);
  }
  return out;
}

function dumpLayer(layer) {
  return {
    name: layer.name,
    visible: layer.visible,
    locked: layer.locked,
    items: layer.children.map(dumpItem),
    layers: layer.sublayers.map(dumpLayer),
  };
}

/**
 * An Illustrator with the given documents ({documents: [...], active}); `env` answers $.getenv.
 * The world records alerts, launched programs and redraws.
 */
export function createIllustrator(spec = {}, env = {}) {
  const world = { alerts: [], launches: [], redraws: 0, env, failRename: spec.failRename ?? false };
  const docs = [];
  const app = {
    get documents() {
      return collection(docs, (colorSpace, width, height) => {
        const doc = new Document(app, { colorSpace, width, height });
        docs.push(doc);
        world.active = docs.length - 1;
        return doc;
      });
    },
    get activeDocument() {
      if (docs.length === 0) throw new Error("No document open");
      return docs[world.active];
    },
    redraw() {
      world.redraws++;
    },
  };
  for (const d of spec.documents ?? []) {
    const doc = new Document(app, d);
    for (const l of d.layers ?? []) doc.layerList.push(buildLayer(doc, l));
    docs.push(doc);
  }
  world.active = spec.active ?? Math.max(0, docs.length - 1);
  world.app = app;
  world.documents = docs;
  world.dump = () => ({
    documents: docs.map((d) => ({
      name: d.name,
      colorSpace: d.colorSpace,
      width: d.width,
      height: d.height,
      rulerUnits: d.rulerUnits,
      artboards: d.boards,
      activeArtboard: d.activeBoard,
      selection: d.selectionTags,
      layers: d.layerList.map(dumpLayer),
    })),
    active: world.active,
  });
  return world;
}

function scriptFile(world) {
  return class File {
    constructor(path) {
      this.fsName = String(path);
      this.encoding = "ASCII";
      this.mode = null;
      this.buffer = "";
    }
    get exists() {
      return existsSync(this.fsName) && statSync(this.fsName).isFile();
    }
    open(mode) {
      try {
        if (mode === "r") {
          if (!this.exists) return false;
          this.buffer = readFileSync(this.fsName, "utf8").replace(/^\uFEFF/, "");
        } else {
          writeFileSync(this.fsName, "");
          this.buffer = "";
        }
        this.mode = mode;
        return true;
      } catch {
        return false;
      }
    }
    read() {
      return this.buffer;
    }
    write(text) {
      this.buffer += String(text);
      return true;
    }
    close() {
      if (this.mode === "w") writeFileSync(this.fsName, this.buffer, "utf8");
      this.mode = null;
      return true;
    }
    rename(name) {
      const target = join(dirname(this.fsName), name);
      if (world.failRename || existsSync(target)) return false;
      renameSync(this.fsName, target);
      this.fsName = target;
      return true;
    }
    execute() {
      world.launches.push(this.fsName);
      return true;
    }
    get name() {
      return basename(this.fsName);
    }
  };
}

function scriptFolder() {
  return class Folder {
    constructor(path) {
      this.fsName = String(path);
    }
    get exists() {
      return existsSync(this.fsName) && statSync(this.fsName).isDirectory();
    }
    create() {
      try {
        mkdirSync(this.fsName, { recursive: true });
        return true;
      } catch {
        return false;
      }
    }
  };
}

// What ExtendScript lacks: a script that leans on any of these fails here as it would there.
const NOT_IN_EXTENDSCRIPT = `
  delete Array.prototype.indexOf; delete Array.prototype.lastIndexOf; delete Array.prototype.forEach;
  delete Array.prototype.map; delete Array.prototype.filter; delete Array.prototype.reduce;
  delete Array.prototype.some; delete Array.prototype.every; delete Array.isArray;
  delete String.prototype.trim; delete Object.keys; delete Object.create; delete Object.defineProperty;
  delete Date.now; delete Function.prototype.bind; delete globalThis.JSON;
`;

/**
 * Runs a script text (its "#target illustrator" line included) with the argument list `args`.
 * Gives {result} or {error: the message of what it threw}.
 */
export function runScript(text, world, args = []) {
  const [first, ...rest] = text.split("\n");
  if (first !== "#target illustrator") throw new Error(`the script does not begin with its directive: ${first}`);
  const context = vm.createContext({
    app: world.app,
    File: scriptFile(world),
    Folder: scriptFolder(),
    $: { getenv: (name) => (name in world.env ? world.env[name] : null) },
    alert: (message) => world.alerts.push(String(message)),
    RGBColor,
    DocumentColorSpace: { RGB: "DocumentColorSpace.RGB", CMYK: "DocumentColorSpace.CMYK" },
    RulerUnits: { Millimeters: "RulerUnits.Millimeters", Points: "RulerUnits.Points" },
  });
  vm.runInContext(NOT_IN_EXTENDSCRIPT, context);
  context.arguments = vm.runInContext("[]", context);
  for (const a of args) context.arguments.push(a);
  try {
    // The directive's line stays as a blank line, so line numbers in errors match the file.
    return { result: vm.runInContext(["", ...rest].join("\n"), context) };
  } catch (e) {
    return { error: e instanceof Error || (e && typeof e.message === "string") ? e.message : String(e) };
  }
}

export const scriptsDir = new URL("../../src/bridge/scripts/", import.meta.url);
export const readScript = (name) => readFileSync(new URL(name, scriptsDir), "utf8");
