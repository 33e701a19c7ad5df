#target illustrator
// Draws a bridge data file (sheets in millimetres, x to the right, y downward) into a new layer of
// the active document: one group per sheet, inside it one group per line kind. The file's path is
// the first argument; the result is the new layer's name. Written for ExtendScript (ES3).
(function (args) {
  var TEXT_LIMIT = 20000000;
  var PATH_LIMIT = 20000;
  var DEPTH_LIMIT = 30;
  var POINTS_PER_MM = 72 / 25.4;

  // The engine has no JSON reader, and the text must never be evaluated as code.
  function parse(text) {
    var pos = 0;
    var space = /\s/;

    function fail(what) {
      throw new Error("JSON " + what);
    }

    function skip() {
      while (pos < text.length && space.test(text.charAt(pos))) pos++;
    }

    function digits() {
      var start = pos;
      while (pos < text.length) {
        var c = text.charCodeAt(pos);
        if (c < 48 || c > 57) break;
        pos++;
      }
      return pos > start;
    }

    function readString() {
      var parts = [];
      pos++;
      var start = pos;
      for (;;) {
        if (pos >= text.length) fail("string");
        var c = text.charAt(pos);
        if (c === "\"") {
          parts.push(text.substring(start, pos));
          pos++;
          return parts.join("");
        }
        if (c !== "\\") {
          pos++;
          continue;
        }
        parts.push(text.substring(start, pos));
        pos++;
        if (pos >= text.length) fail("string");
        var e = text.charAt(pos);
        if (e === "u") {
          var hex = text.substring(pos + 1, pos + 5);
          if (!/^[0-9A-Fa-f]{4}$/.test(hex)) fail("string");
          parts.push(String.fromCharCode(parseInt(hex, 16)));
          pos += 5;
        } else {
          if (e === "n") e = "\n";
          else if (e === "r") e = "\r";
          else if (e === "t") e = "\t";
          else if (e === "b") e = "\b";
          else if (e === "f") e = "\f";
          parts.push(e);
          pos++;
        }
        start = pos;
      }
    }

    function readArray(depth) {
      var out = [];
      pos++;
      skip();
      if (text.charAt(pos) === "]") {
        pos++;
        return out;
      }
      for (;;) {
        out.push(readValue(depth + 1));
        skip();
        var c = text.charAt(pos);
        pos++;
        if (c === "]") return out;
        if (c !== ",") fail("array");
      }
    }

    function readObject(depth) {
      var out = {};
      pos++;
      skip();
      if (text.charAt(pos) === "}") {
        pos++;
        return out;
      }
      for (;;) {
        skip();
        if (text.charAt(pos) !== "\"") fail("key");
        var key = readString();
        if (key === "__proto__" || key === "constructor") fail("key");
        skip();
        if (text.charAt(pos) !== ":") fail("colon");
        pos++;
        out[key] = readValue(depth + 1);
        skip();
        var c = text.charAt(pos);
        pos++;
        if (c === "}") return out;
        if (c !== ",") fail("object");
      }
    }

    function readLiteral() {
      if (text.substring(pos, pos + 4) === "true") {
        pos += 4;
        return true;
      }
      if (text.substring(pos, pos + 5) === "false") {
        pos += 5;
        return false;
      }
      if (text.substring(pos, pos + 4) === "null") {
        pos += 4;
        return null;
      }
      var start = pos;
      if (text.charAt(pos) === "-") pos++;
      if (!digits()) {
        pos = start;
        fail("value");
      }
      // A fraction or exponent without digits is not part of the number.
      var mark = pos;
      if (text.charAt(pos) === ".") {
        pos++;
        if (!digits()) pos = mark;
      }
      mark = pos;
      if (text.charAt(pos) === "e" || text.charAt(pos) === "E") {
        pos++;
        if (text.charAt(pos) === "+" || text.charAt(pos) === "-") pos++;
        if (!digits()) pos = mark;
      }
      return Number(text.substring(start, pos));
    }

    function readValue(depth) {
      if (depth > DEPTH_LIMIT) fail("nesting");
      skip();
      var c = text.charAt(pos);
      if (c === "\"") return readString();
      if (c === "[") return readArray(depth);
      if (c === "{") return readObject(depth);
      return readLiteral();
    }

    var result = readValue(0);
    skip();
    if (pos < text.length) fail("tail");
    return result;
  }

  function rgb(red, green, blue) {
    var color = new RGBColor();
    color.red = red;
    color.green = green;
    color.blue = blue;
    return color;
  }

  function lineKind(role) {
    if (role === "cut") return { group: "CUT", color: rgb(225, 76, 76) };
    if (role === "mountain") return { group: "FOLD_MOUNTAIN", color: rgb(149, 100, 206) };
    if (role === "valley") return { group: "FOLD_VALLEY", color: rgb(53, 120, 218) };
    throw new Error("unknown line role: " + role);
  }

  var file = new File(args && args.length > 0 ? args[0] : "");
  file.encoding = "UTF-8";
  if (!file.open("r")) throw new Error("无法读取刀模数据");
  var text = file.read();
  file.close();
  if (text.length > TEXT_LIMIT) throw new Error("数据超过20MB");
  var data = parse(text);
  text = null;
  if (!data || data.protocol !== 1 || !data.paths || data.paths.length > PATH_LIMIT) {
    throw new Error("刀模数据格式无效");
  }

  var doc = app.documents.length > 0 ? app.activeDocument : app.documents.add(DocumentColorSpace.RGB, 595.28, 841.89);
  var board = doc.artboards[doc.artboards.getActiveArtboardIndex()].artboardRect;
  var left = board[0];
  var top = board[1];
  var layer = doc.layers.add();
  layer.name = "Pliantora " + new Date().getTime();
  doc.rulerUnits = RulerUnits.Millimeters;

  try {
    // Groups made in this run, by sheet name; the "#" keeps names clear of the object's own keys.
    var sheets = {};
    var paths = data.paths;
    for (var i = 0; i < paths.length; i++) {
      var path = paths[i];
      var name = path.name;
      var slash = name.indexOf("/");
      var sheetName = slash < 0 ? name : name.substring(0, slash);
      var kind = lineKind(path.role);
      var sheet = sheets["#" + sheetName];
      if (!sheet) {
        var sheetGroup = layer.groupItems.add();
        sheetGroup.name = sheetName;
        sheet = { group: sheetGroup, kinds: {} };
        sheets["#" + sheetName] = sheet;
      }
      var kindGroup = sheet.kinds["#" + path.role];
      if (!kindGroup) {
        kindGroup = sheet.group.groupItems.add();
        kindGroup.name = kind.group;
        sheet.kinds["#" + path.role] = kindGroup;
      }
      var item = kindGroup.pathItems.add();
      var nodes = path.nodes;
      var anchors = [];
      for (var k = 0; k < nodes.length; k++) {
        var point = nodes[k].point;
        if (!isFinite(point[0]) || !isFinite(point[1])) throw new Error("坐标无效");
        anchors.push([left + (10 + Number(point[0])) * POINTS_PER_MM, top - (10 + Number(point[1])) * POINTS_PER_MM]);
      }
      item.setEntirePath(anchors);
      item.closed = path.closed;
      item.filled = false;
      item.stroked = true;
      item.strokeWidth = 0.15 * POINTS_PER_MM;
      item.strokeColor = kind.color;
      item.name = name;
    }
  } catch (error) {
    layer.remove();
    throw error;
  }

  app.redraw();
  return layer.name;
})(arguments);
