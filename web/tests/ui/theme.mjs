// Switches the running app's theme the way its theme menu does: the palette
// attribute, the UI kit's dark mode (its inputs and menus read that, not the
// attribute), the kit's brand colours taken from the new palette, and the
// change event pages listen to. Toggling only classes leaves the kit's own
// controls in the light theme and makes dark screenshots lie.
export async function setTheme(page, theme) {
  await page.evaluate((id) => {
    const html = document.documentElement;
    html.setAttribute('data-theme', id);
    localStorage.setItem('app_theme', id);
    const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
    const q = host?.__vue_app__.config.globalProperties.$q;
    if (!q) throw new Error('the UI kit is not reachable on the app');
    q.dark.set(id === 'dark' || id === 'gray');
    const style = getComputedStyle(html);
    const brands = [
      ['primary', '--color-primary'], ['secondary', '--color-accent'], ['accent', '--color-accent'], ['info', '--color-accent'],
      ['positive', '--color-success'], ['negative', '--color-danger'], ['warning', '--color-warning'], ['dark', '--color-bg-elevated'],
    ];
    for (const [brand, variable] of brands) {
      const value = style.getPropertyValue(variable).trim();
      if (value) document.body.style.setProperty(`--q-${brand}`, value);
    }
    document.dispatchEvent(new CustomEvent('app-theme-change', { detail: { theme: id } }));
  }, theme);
  await page.waitForFunction((dark) => document.body.classList.contains('body--dark') === dark, theme !== 'light');
}

export const themeDark = (page, on) => setTheme(page, on ? 'dark' : 'light');
