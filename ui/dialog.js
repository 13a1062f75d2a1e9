// The page's own confirmation dialog: modal, translated, keyboard-first. Tab stays inside it,
// Escape cancels, Enter confirms, and the focus goes back where it was when it closes.

let open = null;

/**
 * Asks a yes/no question. `message` is the question, `confirm` and `cancel` the buttons' labels,
 * `title` an optional heading, `returnFocus` the element focused afterwards (by default the one
 * focused before). Resolves true when confirmed, false when cancelled. A second question while one
 * is open cancels the first.
 */
export function ask({ title = '', message, confirm, cancel, returnFocus = document.activeElement }) {
  open?.finish(false);
  const layer = document.createElement('div');
  layer.className = 'dialog-layer';
  const box = document.createElement('div');
  box.className = 'dialog';
  box.id = 'dialog';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-describedby', 'dialog-message');
  if (title) {
    const heading = document.createElement('h2');
    heading.id = 'dialog-title';
    heading.textContent = title;
    box.setAttribute('aria-labelledby', 'dialog-title');
    box.append(heading);
  } else {
    box.setAttribute('aria-label', message);
  }
  const text = document.createElement('p');
  text.id = 'dialog-message';
  text.textContent = message;
  const buttons = document.createElement('div');
  buttons.className = 'dialog-buttons';
  const no = document.createElement('button');
  no.type = 'button';
  no.id = 'dialog-cancel';
  no.textContent = cancel;
  const yes = document.createElement('button');
  yes.type = 'button';
  yes.id = 'dialog-confirm';
  yes.className = 'primary';
  yes.textContent = confirm;
  buttons.append(no, yes);
  box.append(text, buttons);
  layer.append(box);

  // Everything behind the dialog is out of reach of the mouse, the keyboard and screen readers.
  const behind = [...document.body.children].filter((element) => !element.inert);

  return new Promise((resolve) => {
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      } else if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        event.stopPropagation();
        // Enter on the focused Cancel button is a press of that button.
        finish(document.activeElement !== no);
      } else if (event.key === 'Tab') {
        const order = [no, yes];
        const at = order.indexOf(document.activeElement);
        event.preventDefault();
        const next = at < 0 ? (event.shiftKey ? yes : no) : order[(at + (event.shiftKey ? order.length - 1 : 1)) % order.length];
        next.focus();
      }
    };
    const finish = (answer) => {
      if (open?.layer !== layer) return;
      open = null;
      document.removeEventListener('keydown', onKey, true);
      for (const element of behind) element.inert = false;
      layer.remove();
      if (returnFocus && typeof returnFocus.focus === 'function') returnFocus.focus();
      resolve(answer);
    };
    open = { layer, finish };
    no.addEventListener('click', () => finish(false));
    yes.addEventListener('click', () => finish(true));
    document.addEventListener('keydown', onKey, true);
    for (const element of behind) element.inert = true;
    document.body.append(layer);
    yes.focus();
  });
}
