// Short notices in the corner of the page.

const SHOW_MS = 6000;

export function toast(title, body, { onClick, kind = 'info' } = {}) {
  const box = document.createElement('div');
  box.className = `toast ${kind}`;
  box.setAttribute('role', 'status');
  const strong = document.createElement('strong');
  strong.textContent = title;
  const p = document.createElement('p');
  p.textContent = body;
  box.append(strong, p);
  if (onClick) {
    box.classList.add('clickable');
    box.addEventListener('click', () => {
      onClick();
      box.remove();
    });
  }
  document.getElementById('toasts').append(box);
  setTimeout(() => box.classList.add('leaving'), SHOW_MS);
  setTimeout(() => box.remove(), SHOW_MS + 400);
  return box;
}
