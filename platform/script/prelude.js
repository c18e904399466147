(function (global, natives) {
  'use strict';
  var callbacks = {};
  var nextCallback = 1;
  var timers = {};
  var nextTimer = 1;
  var apps = {};
  var listeners = {};
  var MAX_DEPTH = 64;
  var KIND_NAMES = {
    s: 'text', n: 'a number', i: 'a 32-bit integer', l: 'a 64-bit integer', b: 'a boolean',
    o: 'an object', a: 'an array', c: 'a callback', '*': 'a value'
  };

  function describe(v) {
    if (v === null) return 'null';
    if (v === undefined) return 'undefined';
    if (Array.isArray(v)) return 'an array';
    if (typeof v === 'number') return 'the number ' + v;
    if (typeof v === 'string') return 'text';
    if (typeof v === 'boolean') return 'a boolean';
    if (typeof v === 'function') return 'a function';
    return 'an object';
  }

  // A copy of v made of JSON values only; cycles, functions, numbers JSON
  // cannot hold and nesting past MAX_DEPTH are refused.
  function plain(v, depth, stack, where) {
    if (v === null || v === undefined) return null;
    var t = typeof v;
    if (t === 'string' || t === 'boolean') return v;
    if (t === 'number') {
      if (!isFinite(v)) throw new TypeError(where + ': ' + v + ' is not a finite number');
      return v;
    }
    if (t === 'function') throw new TypeError(where + ': a function cannot be passed as a value');
    if (depth >= MAX_DEPTH) throw new TypeError(where + ': value nested deeper than ' + MAX_DEPTH + ' levels');
    for (var s = 0; s < stack.length; s++) {
      if (stack[s] === v) throw new TypeError(where + ': cyclic value');
    }
    stack.push(v);
    var out, i;
    if (Array.isArray(v)) {
      out = [];
      for (i = 0; i < v.length; i++) out.push(plain(v[i], depth + 1, stack, where));
    } else {
      out = {};
      var keys = Object.keys(v);
      for (i = 0; i < keys.length; i++) out[keys[i]] = plain(v[keys[i]], depth + 1, stack, where);
    }
    stack.pop();
    return out;
  }

  function check(k, a) {
    switch (k) {
      case 's': return typeof a === 'string';
      case 'n': return typeof a === 'number' && isFinite(a);
      case 'i': return typeof a === 'number' && a % 1 === 0 && a >= -2147483648 && a <= 2147483647;
      case 'l': return typeof a === 'number' && a % 1 === 0 && Math.abs(a) <= 9007199254740991;
      case 'b': return typeof a === 'boolean';
      case 'o': return typeof a === 'object' && a !== null && !Array.isArray(a);
      case 'a': return Array.isArray(a);
      case 'c': return typeof a === 'function';
      default: return true;
    }
  }

  function report(e) {
    var message = (e && e.name && e.message !== undefined) ? e.name + ': ' + e.message : String(e);
    natives.report(message, (e && e.fileName) ? String(e.fileName) : '', (e && e.lineNumber) ? e.lineNumber : 0);
  }

  function makeMethod(mi, fi, where, kinds) {
    return function () {
      var n = kinds.length;
      if (arguments.length !== n) {
        throw new TypeError(where + ': expects ' + n + ' argument' + (n === 1 ? '' : 's') + ', got ' + arguments.length);
      }
      var values = [], ids = [], slots = [], i;
      for (i = 0; i < n; i++) {
        var k = kinds.charAt(i), a = arguments[i], at = where + ': argument ' + (i + 1);
        if (!check(k, a)) throw new TypeError(at + ' must be ' + KIND_NAMES[k] + ', not ' + describe(a));
        ids.push(0);
        if (k === 'c') {
          values.push(null);
          slots.push(i);
        } else {
          values.push(plain(a, 0, [], at));
        }
      }
      // Callbacks are kept only once every argument passed.
      var group = [];
      for (i = 0; i < slots.length; i++) {
        var id = nextCallback++;
        ids[slots[i]] = id;
        group.push(id);
        callbacks[id] = {fn: arguments[slots[i]], group: group};
      }
      var err = natives.invoke(mi, fi, JSON.stringify(values), ids.join(','));
      if (err) {
        for (i = 0; i < group.length; i++) delete callbacks[group[i]];
        throw new TypeError(where + ': ' + err);
      }
    };
  }

  var Native = {
    modules: {},
    registerApp: function (name, fn) {
      if (typeof name !== 'string' || typeof fn !== 'function') {
        throw new TypeError('Native.registerApp: expects a name and a function');
      }
      apps[name] = fn;
    },
    addListener: function (name, fn) {
      if (typeof name !== 'string' || typeof fn !== 'function') {
        throw new TypeError('Native.addListener: expects an event name and a function');
      }
      (listeners[name] = listeners[name] || []).push(fn);
      return {remove: function () { Native.removeListener(name, fn); }};
    },
    removeListener: function (name, fn) {
      var list = listeners[name];
      if (!list) return;
      for (var i = 0; i < list.length; i++) {
        if (list[i] === fn) {
          list.splice(i, 1);
          return;
        }
      }
    }
  };
  global.Native = Native;

  // Script views: tags, property kinds and bubbling event handlers.
  var VIEW_KINDS = {object: 'o', array: 'a', text: 's', number: 'n', boolean: 'b', event: 'e'};
  var views = {};
  var nextTag = 2;
  function viewProps(component, spec, props, handlers) {
    var out = {}, keys = Object.keys(props || {}), i;
    for (i = 0; i < keys.length; i++) {
      var name = keys[i], v = props[name], where = component + ': property "' + name + '"';
      if (name === 'frame') {
        if (v !== null && v !== undefined && !check('o', v)) throw new TypeError(where + ' must be an object, not ' + describe(v));
        out.frame = plain(v, 0, [], where);
        continue;
      }
      var k = spec[name];
      if (!k) continue;
      if (v === null || v === undefined) {
        if (k === 'e') delete handlers[name];
        out[name] = null;
        continue;
      }
      if (k === 'e') {
        if (typeof v !== 'function') throw new TypeError(where + ' must be a function, not ' + describe(v));
        handlers[name] = v;
        out[name] = true;
        continue;
      }
      if (!check(k, v)) throw new TypeError(where + ' must be ' + KIND_NAMES[k] + ', not ' + describe(v));
      out[name] = plain(v, 0, [], where);
    }
    return out;
  }
  function uiManager() {
    var ui = Native.modules.UIManager;
    if (!ui) throw new TypeError('Native.views: no view manager is registered');
    return ui;
  }
  KIND_NAMES.e = 'a function';
  Native.views = {
    create: function (component, props) {
      var ui = uiManager(), spec = ui.components[component];
      if (!spec) throw new TypeError('Native.views.create: no view manager for "' + component + '"');
      if (props !== undefined && props !== null && !check('o', props)) throw new TypeError(component + ': props must be an object');
      var handlers = {};
      var out = viewProps(component, spec, props, handlers);
      var tag = nextTag++;
      views[tag] = {component: component, spec: spec, handlers: handlers};
      ui.createView(tag, component, out);
      return tag;
    },
    update: function (tag, props) {
      var v = views[tag];
      if (!v) throw new TypeError('Native.views.update: no view of tag ' + tag);
      if (!check('o', props)) throw new TypeError(v.component + ': props must be an object');
      uiManager().updateView(tag, viewProps(v.component, v.spec, props, v.handlers));
    },
    remove: function (tag) {
      if (!views[tag]) return;
      delete views[tag];
      uiManager().removeView(tag);
    }
  };

  function text(a) {
    if (typeof a === 'string') return a;
    if (a === undefined || typeof a === 'function') return String(a);
    try {
      return JSON.stringify(a);
    } catch (e) {
      return String(a);
    }
  }
  global.console = {
    log: function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
      natives.log(parts.join(' '));
    }
  };
  global.setTimeout = function (fn, ms) {
    if (typeof fn !== 'function') throw new TypeError('setTimeout: expects a function');
    var id = nextTimer++;
    timers[id] = {fn: fn, args: Array.prototype.slice.call(arguments, 2)};
    ms = Number(ms);
    natives.setTimer(id, isFinite(ms) && ms > 0 ? Math.floor(ms) : 0);
    return id;
  };
  global.clearTimeout = function (id) { delete timers[id]; };

  return {
    defineModules: function (json) {
      var list = JSON.parse(json);
      for (var m = 0; m < list.length; m++) {
        var d = list[m], obj = {}, keys = Object.keys(d.constants), i;
        for (i = 0; i < keys.length; i++) obj[keys[i]] = d.constants[keys[i]];
        for (i = 0; i < d.methods.length; i++) {
          obj[d.methods[i][0]] = makeMethod(m, i, d.name + '.' + d.methods[i][0], d.methods[i][1]);
        }
        Native.modules[d.name] = obj;
      }
    },
    answer: function (id, json) {
      var cb = callbacks[id];
      if (!cb) return;
      for (var i = 0; i < cb.group.length; i++) delete callbacks[cb.group[i]];
      cb.fn.apply(null, JSON.parse(json));
    },
    release: function (ids) {
      for (var i = 0; i < ids.length; i++) delete callbacks[ids[i]];
    },
    emit: function (name, json) {
      var list = listeners[name];
      if (!list || !list.length) return;
      list = list.slice();
      for (var i = 0; i < list.length; i++) {
        try {
          list[i](JSON.parse(json));
        } catch (e) {
          report(e);
        }
      }
    },
    emitInput: function (name, json) {
      var body = JSON.parse(json);
      var tag = body ? body.target : undefined, v = views[tag];
      if (!v) return 'no view of tag ' + tag;
      var prop = name.indexOf('top') === 0 ? 'on' + name.substring(3) : name;
      var fn = v.handlers[prop];
      if (!fn) return 'no "' + prop + '" handler on tag ' + tag;
      fn(body);
      return '';
    },
    fireTimer: function (id) {
      var t = timers[id];
      if (!t) return;
      delete timers[id];
      t.fn.apply(null, t.args);
    },
    runApp: function (name, json) {
      var app = apps[name];
      if (!app) return 'application "' + name + '" is not registered';
      app(JSON.parse(json));
      return '';
    },
    toJson: function (v) {
      try {
        var text = JSON.stringify(v);
        return text === undefined ? 'null' : text;
      } catch (e) {
        return 'null';
      }
    }
  };
})
