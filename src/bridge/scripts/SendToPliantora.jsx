#target illustrator
// Hands the dieline of the active document to Pliantora: the selected paths, or without a
// selection the paths on the active artboard, in millimetres from the artboard's top-left corner
// (x to the right, y downward), written as one job into the bridge inbox; then the program is
// started. Run with the first argument "no-launch" it starts nothing and returns the job's id.
// Written for ExtendScript (ES3).
(function (args) {
  if (app.documents.length === 0) {
    alert("请先打开刀模文档");
    return;
  }
  var doc = app.activeDocument;
  var box = doc.artboards[doc.artboards.getActiveArtboardIndex()].artboardRect;
  var unit = 25.4 / 72;
  var paths = [];
  var ignored = 0;
  var seen = [];

  function pt(p) {
    return [(p[0] - box[0]) * unit, (box[1] - p[1]) * unit];
  }

  // Nothing hidden, locked or invisible on the way up to the document.
  function allowed(item) {
    for (var it = item; it && it.typename !== "Document"; it = it.parent) {
      if (it.hidden === true || it.locked === true || it.visible === false) return false;
    }
    return true;
  }

  function collected(item) {
    for (var i = 0; i < seen.length; i++) if (seen[i] === item) return true;
    return false;
  }

  function textOf(read) {
    try {
      var value = read();
      return value ? String(value) : "";
    } catch (e) {
      return "";
    }
  }

  // The stroke colour is read once: reading it again within one expression fails for RGB and CMYK.
  function strokeText(item) {
    try {
      if (!item.stroked) return "none";
      var color = item.strokeColor;
      if (!color) return "unknown";
      var type = color.typename;
      if (type === "RGBColor") return "RGB(" + color.red + "," + color.green + "," + color.blue + ")";
      if (type === "CMYKColor") return "CMYK(" + color.cyan + "," + color.magenta + "," + color.yellow + "," + color.black + ")";
      if (type === "GrayColor") return "Gray(" + color.gray + ")";
      if (type === "SpotColor") {
        var spot = color.spot;
        return spot && spot.name ? "Spot:" + spot.name : "SpotColor";
      }
      return type ? String(type) : "unknown";
    } catch (e) {
      return "unknown";
    }
  }

  function walk(item, selected) {
    if (!allowed(item)) {
      ignored++;
      return;
    }
    var type = item.typename;
    if (type === "GroupItem") {
      if (item.clipped) {
        ignored++;
        return;
      }
      for (var i = 0; i < item.pageItems.length; i++) walk(item.pageItems[i], selected);
      return;
    }
    if (type === "CompoundPathItem") {
      for (var j = 0; j < item.pathItems.length; j++) walk(item.pathItems[j], selected);
      return;
    }
    if (type !== "PathItem" || item.guides || item.clipping) {
      ignored++;
      return;
    }
    if (collected(item)) return;
    seen.push(item);
    if (!selected) {
      var b = item.geometricBounds;
      if (b[2] < box[0] || b[0] > box[2] || b[1] < box[3] || b[3] > box[1]) return;
    }
    var points = item.pathPoints;
    if (points.length < 2) return;
    var nodes = [];
    for (var k = 0; k < points.length; k++) {
      var node = {};
      node.point = pt(points[k].anchor);
      node["in"] = pt(points[k].leftDirection);
      node.out = pt(points[k].rightDirection);
      nodes.push(node);
    }
    var record = {};
    record.id = "path" + paths.length;
    record.closed = item.closed;
    record.name = textOf(function () {
      return item.name;
    });
    record.layer = textOf(function () {
      return item.layer.name;
    });
    record.stroke = strokeText(item);
    record.nodes = nodes;
    paths.push(record);
  }

  function hex4(code) {
    var h = code.toString(16);
    while (h.length < 4) h = "0" + h;
    return h;
  }

  // One line, valid JSON for any text: control characters and the two line separators escaped.
  function quote(text) {
    var out = ["\""];
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      var code = text.charCodeAt(i);
      if (c === "\\") out.push("\\\\");
      else if (c === "\"") out.push("\\\"");
      else if (c === "\r") out.push("\\r");
      else if (c === "\n") out.push("\\n");
      else if (c === "\t") out.push("\\t");
      else if (code < 32 || code === 0x2028 || code === 0x2029) out.push("\\u" + hex4(code));
      else out.push(c);
    }
    out.push("\"");
    return out.join("");
  }

  // Numbers that JSON cannot hold (NaN, infinities) are written as null.
  function encode(value) {
    if (value === null || value === undefined) return "null";
    var type = typeof value;
    if (type === "string") return quote(value);
    if (type === "number") return isFinite(value) ? String(value) : "null";
    if (type === "boolean") return String(value);
    var parts = [];
    if (value instanceof Array) {
      for (var i = 0; i < value.length; i++) parts.push(encode(value[i]));
      return "[" + parts.join(",") + "]";
    }
    for (var key in value) {
      if (value.hasOwnProperty(key)) parts.push(quote(key) + ":" + encode(value[key]));
    }
    return "{" + parts.join(",") + "}";
  }

  var selection = doc.selection;
  if (selection && selection.length > 0) {
    for (var s = 0; s < selection.length; s++) walk(selection[s], true);
  } else {
    var items = doc.pageItems;
    for (var p = 0; p < items.length; p++) {
      var parent = items[p].parent;
      if (parent && parent.typename === "Layer") walk(items[p], false);
    }
  }
  if (paths.length === 0) {
    alert("没有可发送的路径，请选择完整刀模");
    return;
  }

  var folder = new Folder($.getenv("LOCALAPPDATA") + "/Pliantora/IllustratorBridge");
  folder.create();
  var inbox = new Folder(folder.fsName + "/inbox");
  inbox.create();

  var id = "ai-" + new Date().getTime() + "-" + Math.floor(Math.random() * 1000000);
  var job = new File(inbox.fsName + "/" + id + ".tmp");
  job.encoding = "UTF-8";
  if (!job.open("w")) {
    alert("无法写入本机联动目录");
    return;
  }
  var task = {};
  task.protocol = 1;
  task.id = id;
  task.document = doc.name;
  task.ignored = ignored;
  task.paths = paths;
  job.write(encode(task));
  job.close();
  // The inbox lists only ".json" files, so the job is never seen half written.
  if (!job.rename(id + ".json")) {
    alert("发送失败，请重试");
    return;
  }
  if (args && args.length > 0 && args[0] === "no-launch") return id;

  var pathFile = new File(folder.fsName + "/pliantora-path.txt");
  pathFile.encoding = "UTF-8";
  if (pathFile.exists && pathFile.open("r")) {
    var program = new File(pathFile.read());
    pathFile.close();
    if (program.exists) program.execute();
    else alert("已发送，请启动 Pliantora 并重新配置联动路径");
  } else {
    alert("已发送，请启动 Pliantora，点击配置 Illustrator 联动");
  }
})(arguments);
