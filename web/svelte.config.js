// Shoelace's elements (sl-button and the rest) are interactive controls of their own, so the
// compiler's checks for clickable plain elements do not apply to them.
export default {
  compilerOptions: {
    warningFilter: (warning) => !(warning.code?.startsWith('a11y') && /<sl-/.test(warning.frame ?? '')),
  },
};
