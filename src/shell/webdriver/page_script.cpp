#include "shell/webdriver/page_script.h"

namespace belvarin::shell::webdriver {
namespace {

// Installed once per document; a navigation drops it together with every
// element reference of the old document.
constexpr const char* kLibrary = R"JS((() => {
  const installed = window.__belvarinWebDriver;
  if (installed && installed.version === 2) return installed;

  const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
  const WINDOW = 'window-fcc6-11e5-b4f8-330a88ab9d7f';
  const REFERENCE = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const BOOLEAN_ATTRIBUTES = new Set(['allowfullscreen', 'async', 'autofocus', 'autoplay', 'checked', 'controls',
    'default', 'defer', 'disabled', 'formnovalidate', 'hidden', 'inert', 'ismap', 'itemscope', 'loop', 'multiple',
    'muted', 'nomodule', 'novalidate', 'open', 'readonly', 'required', 'reversed', 'selected']);
  const NOT_TYPED = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'hidden', 'range', 'color']);
  const KEYS = {
    '\uE003': 'Backspace', '\uE004': 'Tab', '\uE006': 'Enter', '\uE007': 'Enter', '\uE00C': 'Escape',
    '\uE00E': 'PageUp', '\uE00F': 'PageDown', '\uE010': 'End', '\uE011': 'Home', '\uE012': 'ArrowLeft',
    '\uE013': 'ArrowUp', '\uE014': 'ArrowRight', '\uE015': 'ArrowDown', '\uE017': 'Delete',
  };
  const MODIFIERS = {
    '\uE008': ['shiftKey', 'Shift'], '\uE050': ['shiftKey', 'Shift'], '\uE009': ['ctrlKey', 'Control'],
    '\uE051': ['ctrlKey', 'Control'], '\uE00A': ['altKey', 'Alt'], '\uE052': ['altKey', 'Alt'],
    '\uE03D': ['metaKey', 'Meta'], '\uE053': ['metaKey', 'Meta'],
  };

  class Failure {
    constructor(error, message) { this.error = error; this.message = message; }
  }
  const fail = (error, message) => { throw new Failure(error, message); };

  // Kept from install time so that a page redefining them cannot change how answers are encoded.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // Plain assignment of "__proto__" would set the prototype instead of keeping the member.
  const own = (object, key, value) =>
    Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
  // Every answer is "<kind>:<payload>": the kind is outside the page's value, so no value can pass for a marker.
  const answerValue = (v) => 'v:' + stringify(wd.serialize(v));
  const answerFailure = (e) => 'e:' + stringify(wd.failureOf(e));

  const byReference = new Map();
  const references = new WeakMap();
  const jobs = new Map();
  let nextJob = 0;

  const uuid = () => {
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  };

  const describe = (el) => {
    let text = `<${el.localName}`;
    if (el.id) text += ` id="${el.id}"`;
    if (typeof el.className === 'string' && el.className) text += ` class="${el.className}"`;
    return `${text}>`;
  };

  const isElement = (v) => v !== null && typeof v === 'object' && v.nodeType === 1 && typeof v.localName === 'string';

  const wd = {
    version: 2,
    label: '',

    reference(el) {
      let id = references.get(el);
      if (!id) {
        id = uuid();
        references.set(el, id);
        byReference.set(id, new WeakRef(el));
        // Collected elements leave dead entries behind; sweep them now and then.
        if (byReference.size % 1024 === 0) {
          for (const [key, ref] of byReference) if (!ref.deref()) byReference.delete(key);
        }
      }
      return id;
    },

    element(id) {
      if (typeof id !== 'string') fail('invalid argument', 'an element reference must be a string');
      const ref = byReference.get(id);
      const el = ref && ref.deref();
      if (!el) {
        // A reference of ours that this document does not know belonged to an earlier document.
        if (ref || REFERENCE.test(id)) fail('stale element reference', `the element ${id} is no longer in the page`);
        fail('no such element', `no element has the reference ${id}`);
      }
      if (!el.isConnected) fail('stale element reference', `the element ${id} is no longer attached to the document`);
      return el;
    },

    serialize(value, seen = new Set()) {
      if (value === undefined || value === null) return null;
      switch (typeof value) {
        case 'boolean':
        case 'string':
          return value;
        case 'number':
          return Number.isFinite(value) ? value : null;
        case 'bigint':
          return Number(value);
        case 'function':
        case 'symbol':
          return null;
        default:
          break;
      }
      if (isElement(value)) return { [ELEMENT]: wd.reference(value) };
      if (typeof value.nodeType === 'number') return null;
      if (value === window) return { [WINDOW]: wd.label };
      if (seen.has(value)) fail('javascript error', 'the result refers to itself (cyclic object value)');
      seen.add(value);
      try {
        if (Array.isArray(value) || value instanceof NodeList || value instanceof HTMLCollection) {
          return Array.from(value, (v) => wd.serialize(v, seen));
        }
        if (typeof value.toJSON === 'function') return wd.serialize(value.toJSON(), seen);
        const out = {};
        for (const key of Object.keys(value)) own(out, key, wd.serialize(value[key], seen));
        return out;
      } finally {
        seen.delete(value);
      }
    },

    deserialize(value) {
      if (Array.isArray(value)) return value.map((v) => wd.deserialize(v));
      if (value !== null && typeof value === 'object') {
        if (typeof value[ELEMENT] === 'string') return wd.element(value[ELEMENT]);
        const out = {};
        for (const key of Object.keys(value)) own(out, key, wd.deserialize(value[key]));
        return out;
      }
      return value;
    },

    failureOf(e) {
      if (e instanceof Failure) return { error: e.error, message: e.message, stacktrace: '' };
      const message = e instanceof Error ? `${e.name}: ${e.message}` : String(e);
      return { error: 'javascript error', message, stacktrace: (e && typeof e.stack === 'string') ? e.stack : '' };
    },

    respond(run) {
      let result;
      try {
        result = run();
        if (!(result instanceof Promise)) return answerValue(result);
      } catch (e) {
        return answerFailure(e);
      }
      const id = String(++nextJob);
      const job = { answer: null };
      jobs.set(id, job);
      result.then((v) => {
        try {
          job.answer = answerValue(v);
        } catch (e) {
          job.answer = answerFailure(e);
        }
      }, (e) => { job.answer = answerFailure(e); });
      return 'p:' + id;
    },

    poll(id) {
      const job = jobs.get(id);
      if (!job) {
        return 'e:' + stringify({ error: 'javascript error', stacktrace: '',
          message: 'the document was replaced while the script was running' });
      }
      if (!job.answer) return 'p:' + id;
      jobs.delete(id);
      return job.answer;
    },

    drop(id) { jobs.delete(id); return 'v:null'; },

    parseArguments(text) { return wd.deserialize(parse(text)); },

    execute(fn, argsText, isAsync) {
      // The arguments arrive as JSON text: an object literal would give "__proto__" members its special meaning.
      const args = wd.parseArguments(argsText);
      if (!isAsync) {
        const result = fn.apply(window, args);
        return (result !== null && typeof result === 'object' && typeof result.then === 'function')
          ? Promise.resolve(result) : result;
      }
      return new Promise((resolve, reject) => {
        const result = fn.apply(window, [...args, resolve]);
        if (result !== null && typeof result === 'object' && typeof result.then === 'function') result.then(resolve, reject);
      });
    },

    find(rootId, using, value) {
      const root = rootId === null ? document : wd.element(rootId);
      if (typeof value !== 'string') fail('invalid argument', 'the selector must be a string');
      if (using === 'css selector') {
        try {
          return Array.from(root.querySelectorAll(value));
        } catch (e) {
          fail('invalid selector', `${value} is not a valid CSS selector: ${e.message}`);
        }
      }
      if (using === 'xpath') {
        let snapshot;
        try {
          snapshot = document.evaluate(value, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
        } catch (e) {
          fail('invalid selector', `${value} is not a valid XPath expression: ${e.message}`);
        }
        const found = [];
        for (let i = 0; i < snapshot.snapshotLength; ++i) {
          const node = snapshot.snapshotItem(i);
          if (!isElement(node)) fail('invalid selector', `the XPath expression ${value} selects a node that is not an element`);
          found.push(node);
        }
        return found;
      }
      fail('invalid argument', `unsupported locator strategy: ${using}`);
    },

    displayed(el) {
      if (!el.isConnected) return false;
      const select = el.closest('select');
      if (select && select !== el) return wd.displayed(select);
      if (el.localName === 'input' && el.type === 'hidden') return false;
      for (let e = el; e; e = e.parentElement || (e.getRootNode() instanceof ShadowRoot ? e.getRootNode().host : null)) {
        const style = getComputedStyle(e);
        if (style.display === 'none' || style.opacity === '0') return false;
      }
      const visibility = getComputedStyle(el).visibility;
      if (visibility === 'hidden' || visibility === 'collapse') return false;
      const hasBox = (e) => {
        const r = e.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) return true;
        return Array.from(e.children).some((c) => getComputedStyle(c).display !== 'none' && hasBox(c));
      };
      return hasBox(el);
    },

    text(el) {
      if (!wd.displayed(el)) return '';
      return (el.innerText ?? el.textContent ?? '').replace(/\u00a0/g, ' ').trim();
    },

    attribute(el, name) {
      if (BOOLEAN_ATTRIBUTES.has(String(name).toLowerCase())) return el.hasAttribute(name) ? 'true' : null;
      return el.getAttribute(name);
    },

    rect(el) {
      const r = el.getBoundingClientRect();
      return { x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height };
    },

    // The centre of the element's first box inside the viewport, after scrolling it into view.
    centre(el) {
      el.scrollIntoView({ block: 'end', inline: 'nearest' });
      const box = el.getClientRects()[0];
      if (!box || !wd.displayed(el)) fail('element not interactable', `${describe(el)} is not displayed`);
      const left = Math.max(0, box.left);
      const right = Math.min(window.innerWidth, box.right);
      const top = Math.max(0, box.top);
      const bottom = Math.min(window.innerHeight, box.bottom);
      if (right <= left || bottom <= top) fail('element not interactable', `${describe(el)} is outside the window`);
      return { x: Math.floor((left + right) / 2), y: Math.floor((top + bottom) / 2) };
    },

    click(el) {
      if (el.localName === 'input' && el.type === 'file') fail('invalid argument', 'a file input cannot be clicked');
      const { x, y } = wd.centre(el);
      const target = document.elementFromPoint(x, y);
      if (!target || (target !== el && !el.contains(target))) {
        fail('element click intercepted',
          `${describe(el)} is not clickable at point (${x}, ${y}): ${target ? describe(target) : 'nothing'} would receive the click`);
      }
      const init = { bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
        screenX: window.screenX + x, screenY: window.screenY + y, button: 0, detail: 1 };
      const pointer = { ...init, pointerId: 1, pointerType: 'mouse', isPrimary: true };
      target.dispatchEvent(new PointerEvent('pointerover', pointer));
      target.dispatchEvent(new MouseEvent('mouseover', init));
      const down = target.dispatchEvent(new PointerEvent('pointerdown', { ...pointer, buttons: 1 }))
        & target.dispatchEvent(new MouseEvent('mousedown', { ...init, buttons: 1 }));
      // A real press moves the focus to the nearest focusable ancestor unless the page prevents it.
      if (down) {
        const focusable = target.closest('a[href], button, input, select, textarea, [tabindex], [contenteditable]');
        if (focusable && document.activeElement !== focusable) focusable.focus({ preventScroll: true });
      }
      target.dispatchEvent(new PointerEvent('pointerup', pointer));
      target.dispatchEvent(new MouseEvent('mouseup', init));
      target.dispatchEvent(new MouseEvent('click', init));
      return null;
    },

    editableKind(el) {
      if (el.localName === 'textarea') return 'field';
      if (el.localName === 'input') return NOT_TYPED.has(el.type) ? null : 'field';
      return el.isContentEditable ? 'rich' : null;
    },

    setValue(el, value) {
      const proto = el.localName === 'textarea' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      // Through the prototype's setter, so frameworks that wrap `value` still see the change.
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    },

    selection(el) {
      try {
        if (el.selectionStart !== null) return [el.selectionStart, el.selectionEnd];
      } catch (e) { /* inputs such as number and email have no selection */ }
      return [el.value.length, el.value.length];
    },

    caret(el, at) {
      try { el.setSelectionRange(at, at); } catch (e) { /* no selection on this input type */ }
    },

    // Edits a text field the way typing would: beforeinput, the change, input.
    editField(el, inputType, data) {
      const value = el.value;
      let [start, end] = wd.selection(el);
      if (inputType === 'deleteContentBackward' && start === end) start = Math.max(0, start - 1);
      if (inputType === 'deleteContentForward' && start === end) end = Math.min(value.length, end + 1);
      let text = data ?? '';
      if (text && el.maxLength >= 0) text = text.slice(0, Math.max(0, el.maxLength - (value.length - (end - start))));
      if (start === end && !text) return;
      const init = { bubbles: true, cancelable: true, composed: true, inputType, data };
      if (!el.dispatchEvent(new InputEvent('beforeinput', init))) return;
      wd.setValue(el, value.slice(0, start) + text + value.slice(end));
      wd.caret(el, start + text.length);
      el.dispatchEvent(new InputEvent('input', { ...init, cancelable: false }));
    },

    edit(el, kind, inputType, data) {
      if (kind === 'field') return wd.editField(el, inputType, data);
      if (kind === 'rich') {
        const commands = { insertText: 'insertText', insertLineBreak: 'insertLineBreak',
          deleteContentBackward: 'delete', deleteContentForward: 'forwardDelete' };
        document.execCommand(commands[inputType], false, data ?? undefined);
      }
    },

    moveCaret(el, key) {
      if (wd.editableKind(el) !== 'field') return;
      const [start, end] = wd.selection(el);
      const length = el.value.length;
      const at = { ArrowLeft: start === end ? start - 1 : start, ArrowRight: start === end ? end + 1 : end,
        Home: 0, End: length, ArrowUp: 0, ArrowDown: length }[key];
      if (at !== undefined) wd.caret(el, Math.max(0, Math.min(length, at)));
    },

    sendKeys(el, text) {
      if (typeof text !== 'string') fail('invalid argument', 'the text to type must be a string');
      if (el.localName === 'input' && el.type === 'file') fail('unsupported operation', 'file uploads are not supported');
      const kind = wd.editableKind(el);
      if (document.activeElement !== el) {
        el.focus();
        if (document.activeElement !== el && !el.contains(document.activeElement)) {
          fail('element not interactable', `${describe(el)} cannot take the keyboard focus`);
        }
        if (kind === 'field') wd.caret(el, el.value.length);
      }
      const before = kind === 'field' ? el.value : null;
      const modifiers = { shiftKey: false, ctrlKey: false, altKey: false, metaKey: false };
      const keyEvent = (type, key) => el.dispatchEvent(new KeyboardEvent(type, {
        key, code: /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : (/^[0-9]$/.test(key) ? `Digit${key}` : ''),
        bubbles: true, cancelable: true, composed: true, view: window, ...modifiers }));
      const release = () => {
        for (const [flag, key] of Object.values(MODIFIERS)) {
          if (modifiers[flag]) { modifiers[flag] = false; keyEvent('keyup', key); }
        }
      };
      for (let ch of text) {
        if (ch === '\uE000') { release(); continue; }
        if (MODIFIERS[ch]) {
          const [flag, key] = MODIFIERS[ch];
          modifiers[flag] = !modifiers[flag];
          keyEvent(modifiers[flag] ? 'keydown' : 'keyup', key);
          continue;
        }
        if (ch === '\uE00D') ch = ' ';
        const key = KEYS[ch] ?? (modifiers.shiftKey ? ch.toUpperCase() : ch);
        const printable = !KEYS[ch];
        const shortcut = modifiers.ctrlKey || modifiers.metaKey || modifiers.altKey;
        if (!keyEvent('keydown', key)) { keyEvent('keyup', key); continue; }
        if (printable && !shortcut) {
          if (keyEvent('keypress', key)) wd.edit(el, kind, 'insertText', key);
        } else if (shortcut && key.toLowerCase() === 'a' && kind === 'field') {
          el.select();
        } else if (key === 'Backspace') {
          wd.edit(el, kind, 'deleteContentBackward', null);
        } else if (key === 'Delete') {
          wd.edit(el, kind, 'deleteContentForward', null);
        } else if (key === 'Enter') {
          if (el.localName === 'textarea' || kind === 'rich') {
            wd.edit(el, kind, el.localName === 'textarea' ? 'insertText' : 'insertLineBreak', '\n');
          } else if (kind === 'field' && el.form) {
            el.form.requestSubmit();
          }
        } else {
          wd.moveCaret(el, key);
        }
        keyEvent('keyup', key);
      }
      release();
      if (kind === 'field' && el.value !== before) el.dispatchEvent(new Event('change', { bubbles: true }));
      return null;
    },

    clear(el) {
      const kind = wd.editableKind(el);
      if (!kind) fail('invalid element state', `${describe(el)} is not editable`);
      if (el.disabled || el.readOnly) fail('invalid element state', `${describe(el)} is disabled or read-only`);
      el.focus();
      if (kind === 'field' && el.value !== '') {
        wd.setValue(el, '');
        el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true, inputType: 'deleteContent' }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      } else if (kind === 'rich' && el.innerHTML !== '') {
        el.innerHTML = '';
        el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true, inputType: 'deleteContent' }));
      }
      el.blur();
      return null;
    },
  };

  Object.defineProperty(window, '__belvarinWebDriver', { value: wd, configurable: true });
  return wd;
})())JS";

QString quoted(const QString& text) { return js_literal(Json(text.toStdString())); }

}  // namespace

QString js_literal(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString page_call(const QString& windowHandle, const QString& expression) {
  return QStringLiteral("(function () { const wd = ") + QLatin1String(kLibrary) + QStringLiteral("; wd.label = ") +
         quoted(windowHandle) + QStringLiteral("; return wd.respond(() => ") + expression + QStringLiteral("); })()");
}

QString execute_script(const QString& windowHandle, const QString& body, const Json& args, bool async) {
  // The body is compiled with the page rather than through eval, which a page's
  // content security policy may forbid; the line breaks keep a trailing line
  // comment in the body from swallowing the wrapper.
  return page_call(windowHandle, QStringLiteral("wd.execute(function () {\n") + body + QStringLiteral("\n}, ") +
                                     quoted(QString::fromStdString(
                                         args.dump(-1, ' ', false, Json::error_handler_t::replace))) +
                                     (async ? QStringLiteral(", true)") : QStringLiteral(", false)")));
}

QString diagnose_script(const QString& body) {
  return QStringLiteral(
             "(function () { try { new Function(%1); } catch (e) {"
             " return 'e:' + JSON.stringify({ error: 'javascript error', message: String(e), stacktrace: '' }); }"
             " return 'e:' + JSON.stringify({ error: 'javascript error', stacktrace: '',"
             " message: 'the script did not run in the page' }); })()")
      .arg(quoted(body));
}

QString poll_script(const QString& jobId) {
  return QStringLiteral(
             "(function () { const wd = window.__belvarinWebDriver; return wd ? wd.poll(%1) :"
             " 'e:' + JSON.stringify({ error: 'javascript error', stacktrace: '',"
             " message: 'the document was replaced while the script was running' }); })()")
      .arg(quoted(jobId));
}

QString drop_script(const QString& jobId) {
  return QStringLiteral("(function () { const wd = window.__belvarinWebDriver; if (wd) wd.drop(%1); })()")
      .arg(quoted(jobId));
}

}  // namespace belvarin::shell::webdriver
