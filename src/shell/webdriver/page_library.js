// The automation endpoint's page library: element references, locators,
// interactions and script execution, installed once per document in the page's
// main world (a navigation drops it with every element reference of the old
// document). The shell embeds this file and evaluates it as the value of `wd`
// in every call (page_script.cpp), so it stays one expression.
// Elements arrive typed as inputs: the library reads input members only after
// checking an element's kind (localName, type), and reads them as absent otherwise.
/** @typedef {HTMLInputElement} PageElement */
/** @typedef {'field' | 'rich' | null} EditableKind */
(() => {
  const installed = window.__belvarinWebDriver;
  if (installed && installed.version === 2) return installed;

  const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
  const WINDOW = 'window-fcc6-11e5-b4f8-330a88ab9d7f';
  const REFERENCE = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const BOOLEAN_ATTRIBUTES = new Set(['allowfullscreen', 'async', 'autofocus', 'autoplay', 'checked', 'controls',
    'default', 'defer', 'disabled', 'formnovalidate', 'hidden', 'inert', 'ismap', 'itemscope', 'loop', 'multiple',
    'muted', 'nomodule', 'novalidate', 'open', 'readonly', 'required', 'reversed', 'selected']);
  const NOT_TYPED = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'hidden', 'range', 'color']);
  /** @type {Record<string, string>} */
  const KEYS = {
    '\uE003': 'Backspace', '\uE004': 'Tab', '\uE006': 'Enter', '\uE007': 'Enter', '\uE00C': 'Escape',
    '\uE00E': 'PageUp', '\uE00F': 'PageDown', '\uE010': 'End', '\uE011': 'Home', '\uE012': 'ArrowLeft',
    '\uE013': 'ArrowUp', '\uE014': 'ArrowRight', '\uE015': 'ArrowDown', '\uE017': 'Delete',
  };
  /** @type {Record<string, [ModifierFlag, string]>} */
  const MODIFIERS = {
    '\uE008': ['shiftKey', 'Shift'], '\uE050': ['shiftKey', 'Shift'], '\uE009': ['ctrlKey', 'Control'],
    '\uE051': ['ctrlKey', 'Control'], '\uE00A': ['altKey', 'Alt'], '\uE052': ['altKey', 'Alt'],
    '\uE03D': ['metaKey', 'Meta'], '\uE053': ['metaKey', 'Meta'],
  };

  /** @typedef {'shiftKey' | 'ctrlKey' | 'altKey' | 'metaKey'} ModifierFlag */

  class Failure {
    /** @param {string} error @param {string} message */
    constructor(error, message) { this.error = error; this.message = message; }
  }
  /** @param {string} error @param {string} message @returns {never} */
  const fail = (error, message) => { throw new Failure(error, message); };

  // Kept from install time so that a page redefining them cannot change how answers are encoded.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // Plain assignment of "__proto__" would set the prototype instead of keeping the member.
  /** @param {Record<string, unknown>} object @param {string} key @param {unknown} value */
  const own = (object, key, value) =>
    Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
  // Every answer is "<kind>:<payload>": the kind is outside the page's value, so no value can pass for a marker.
  /** @param {unknown} v */
  const answerValue = (v) => 'v:' + stringify(wd.serialize(v));
  /** @param {unknown} e */
  const answerFailure = (e) => 'e:' + stringify(wd.failureOf(e));

  /** @type {Map<string, WeakRef<Element>>} */
  const byReference = new Map();
  /** @type {WeakMap<Element, string>} */
  const references = new WeakMap();
  /** @type {Map<string, { answer: string | null }>} */
  const jobs = new Map();
  let nextJob = 0;

  const uuid = () => {
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  };

  /** @param {Element} el */
  const describe = (el) => {
    let text = `<${el.localName}`;
    if (el.id) text += ` id="${el.id}"`;
    if (typeof el.className === 'string' && el.className) text += ` class="${el.className}"`;
    return `${text}>`;
  };

  /** @param {any} v @returns {v is Element} */
  const isElement = (v) => v !== null && typeof v === 'object' && v.nodeType === 1 && typeof v.localName === 'string';

  const wd = {
    version: 2,
    label: '',

    /** @param {Element} el */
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

    /** @param {unknown} id @returns {PageElement} */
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
      return /** @type {PageElement} */ (el);
    },

    /** @param {any} value @param {Set<unknown>} [seen] @returns {unknown} */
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
        /** @type {Record<string, unknown>} */
        const out = {};
        for (const key of Object.keys(value)) own(out, key, wd.serialize(value[key], seen));
        return out;
      } finally {
        seen.delete(value);
      }
    },

    /** @param {any} value @returns {unknown} */
    deserialize(value) {
      if (Array.isArray(value)) return value.map((v) => wd.deserialize(v));
      if (value !== null && typeof value === 'object') {
        if (typeof value[ELEMENT] === 'string') return wd.element(value[ELEMENT]);
        /** @type {Record<string, unknown>} */
        const out = {};
        for (const key of Object.keys(value)) own(out, key, wd.deserialize(value[key]));
        return out;
      }
      return value;
    },

    /** @param {any} e */
    failureOf(e) {
      if (e instanceof Failure) return { error: e.error, message: e.message, stacktrace: '' };
      const message = e instanceof Error ? `${e.name}: ${e.message}` : String(e);
      return { error: 'javascript error', message, stacktrace: (e && typeof e.stack === 'string') ? e.stack : '' };
    },

    /** @param {() => unknown} run */
    respond(run) {
      let result;
      try {
        result = run();
        if (!(result instanceof Promise)) return answerValue(result);
      } catch (e) {
        return answerFailure(e);
      }
      const id = String(++nextJob);
      /** @type {{ answer: string | null }} */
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

    /** @param {string} id */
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

    /** @param {string} id */
    drop(id) { jobs.delete(id); return 'v:null'; },

    /** @param {string} text @returns {unknown[]} */
    parseArguments(text) { return /** @type {unknown[]} */ (wd.deserialize(parse(text))); },

    /** @param {Function} fn @param {string} argsText @param {boolean} isAsync */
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

    /** @param {string | null} rootId @param {string} using @param {unknown} value @returns {Element[]} */
    find(rootId, using, value) {
      const root = rootId === null ? document : wd.element(rootId);
      if (typeof value !== 'string') fail('invalid argument', 'the selector must be a string');
      if (using === 'css selector') {
        try {
          return Array.from(root.querySelectorAll(value));
        } catch (e) {
          fail('invalid selector', `${value} is not a valid CSS selector: ${/** @type {Error} */ (e).message}`);
        }
      }
      if (using === 'xpath') {
        /** @type {XPathResult} */
        let snapshot;
        try {
          snapshot = document.evaluate(value, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
        } catch (e) {
          fail('invalid selector', `${value} is not a valid XPath expression: ${/** @type {Error} */ (e).message}`);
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

    /** @param {PageElement} el @returns {boolean} */
    displayed(el) {
      if (!el.isConnected) return false;
      const select = /** @type {Element | null} */ (el.closest('select'));
      if (select && select !== el) return wd.displayed(/** @type {PageElement} */ (select));
      if (el.localName === 'input' && el.type === 'hidden') return false;
      const up = (/** @type {Element} */ e) => {
        const root = e.getRootNode();
        return e.parentElement || (root instanceof ShadowRoot ? root.host : null);
      };
      for (let /** @type {Element | null} */ e = el; e; e = up(e)) {
        const style = getComputedStyle(e);
        if (style.display === 'none' || style.opacity === '0') return false;
      }
      const visibility = getComputedStyle(el).visibility;
      if (visibility === 'hidden' || visibility === 'collapse') return false;
      /** @param {Element} e @returns {boolean} */
      const hasBox = (e) => {
        const r = e.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) return true;
        return Array.from(e.children).some((c) => getComputedStyle(c).display !== 'none' && hasBox(c));
      };
      return hasBox(el);
    },

    /** @param {PageElement} el */
    text(el) {
      if (!wd.displayed(el)) return '';
      return (el.innerText ?? el.textContent ?? '').replace(/\u00a0/g, ' ').trim();
    },

    /** @param {Element} el @param {string} name */
    attribute(el, name) {
      if (BOOLEAN_ATTRIBUTES.has(String(name).toLowerCase())) return el.hasAttribute(name) ? 'true' : null;
      return el.getAttribute(name);
    },

    /** @param {Element} el */
    rect(el) {
      const r = el.getBoundingClientRect();
      return { x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height };
    },

    // The centre of the element's first box inside the viewport, after scrolling it into view.
    /** @param {PageElement} el */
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

    /** @param {PageElement} el */
    click(el) {
      if (el.localName === 'input' && el.type === 'file') fail('invalid argument', 'a file input cannot be clicked');
      const { x, y } = wd.centre(el);
      const target = document.elementFromPoint(x, y);
      if (!target || (target !== el && !el.contains(target))) {
        return fail('element click intercepted',
          `${describe(el)} is not clickable at point (${x}, ${y}): ${target ? describe(target) : 'nothing'} would receive the click`);
      }
      const init = { bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
        screenX: window.screenX + x, screenY: window.screenY + y, button: 0, detail: 1 };
      const pointer = { ...init, pointerId: 1, pointerType: 'mouse', isPrimary: true };
      target.dispatchEvent(new PointerEvent('pointerover', pointer));
      target.dispatchEvent(new MouseEvent('mouseover', init));
      // Both events go out whatever the first one's answer (no short-circuit).
      const pointerDown = target.dispatchEvent(new PointerEvent('pointerdown', { ...pointer, buttons: 1 }));
      const mouseDown = target.dispatchEvent(new MouseEvent('mousedown', { ...init, buttons: 1 }));
      const down = pointerDown && mouseDown;
      // A real press moves the focus to the nearest focusable ancestor unless the page prevents it.
      if (down) {
        const focusable = /** @type {HTMLElement | null} */ (
          target.closest('a[href], button, input, select, textarea, [tabindex], [contenteditable]'));
        if (focusable && document.activeElement !== focusable) focusable.focus({ preventScroll: true });
      }
      target.dispatchEvent(new PointerEvent('pointerup', pointer));
      target.dispatchEvent(new MouseEvent('mouseup', init));
      target.dispatchEvent(new MouseEvent('click', init));
      return null;
    },

    /** @param {PageElement} el @returns {EditableKind} */
    editableKind(el) {
      if (el.localName === 'textarea') return 'field';
      if (el.localName === 'input') return NOT_TYPED.has(el.type) ? null : 'field';
      return el.isContentEditable ? 'rich' : null;
    },

    /** @param {PageElement} el @param {string} value */
    setValue(el, value) {
      const proto = el.localName === 'textarea' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      // Through the prototype's setter, so frameworks that wrap `value` still see the change.
      const descriptor = /** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(proto, 'value'));
      /** @type {(this: Element, v: string) => void} */ (descriptor.set).call(el, value);
    },

    /** @param {PageElement} el @returns {[number, number]} */
    selection(el) {
      try {
        if (el.selectionStart !== null) return [el.selectionStart, /** @type {number} */ (el.selectionEnd)];
      } catch (e) { /* inputs such as number and email have no selection */ }
      return [el.value.length, el.value.length];
    },

    /** @param {PageElement} el @param {number} at */
    caret(el, at) {
      try { el.setSelectionRange(at, at); } catch (e) { /* no selection on this input type */ }
    },

    // Edits a text field the way typing would: beforeinput, the change, input.
    /** @param {PageElement} el @param {string} inputType @param {string | null} data */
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

    /** @param {PageElement} el @param {EditableKind} kind @param {string} inputType @param {string | null} data */
    edit(el, kind, inputType, data) {
      if (kind === 'field') return wd.editField(el, inputType, data);
      if (kind === 'rich') {
        /** @type {Record<string, string>} */
        const commands = { insertText: 'insertText', insertLineBreak: 'insertLineBreak',
          deleteContentBackward: 'delete', deleteContentForward: 'forwardDelete' };
        document.execCommand(commands[inputType], false, data ?? undefined);
      }
    },

    /** @param {PageElement} el @param {string} key */
    moveCaret(el, key) {
      if (wd.editableKind(el) !== 'field') return;
      const [start, end] = wd.selection(el);
      const length = el.value.length;
      const at = /** @type {Record<string, number>} */ ({ ArrowLeft: start === end ? start - 1 : start, ArrowRight: start === end ? end + 1 : end,
        Home: 0, End: length, ArrowUp: 0, ArrowDown: length })[key];
      if (at !== undefined) wd.caret(el, Math.max(0, Math.min(length, at)));
    },

    /** @param {PageElement} el @param {unknown} text */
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
      /** @param {string} type @param {string} key */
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

    /** @param {PageElement} el */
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
})()
