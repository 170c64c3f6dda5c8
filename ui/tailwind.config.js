// The one dark look: colour, type and shadow tokens. Colours are OKLCH; `<alpha-value>` lets
// the opacity modifiers (bg-red-500/10) work on them.
const oklch = (l, c, h) => `oklch(${l} ${c} ${h} / <alpha-value>)`;

/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{js,jsx}"],
  theme: {
    colors: {
      transparent: "transparent",
      current: "currentColor",
      inherit: "inherit",
      black: "rgb(0 0 0 / <alpha-value>)",
      white: "rgb(255 255 255 / <alpha-value>)",
      zinc: {
        100: oklch("96.7%", 0.001, 286.375),
        300: oklch("87.1%", 0.006, 286.286),
        400: oklch("70.5%", 0.015, 286.067),
        500: oklch("55.2%", 0.016, 285.938),
        600: oklch("44.2%", 0.017, 285.786),
        700: oklch("37%", 0.013, 285.805),
        800: oklch("27.4%", 0.006, 286.033),
        900: oklch("21%", 0.006, 285.885),
        950: oklch("14.1%", 0.005, 285.823),
      },
      red: {
        400: oklch("70.4%", 0.191, 22.216),
        500: oklch("63.7%", 0.237, 25.331),
        600: oklch("57.7%", 0.245, 27.325),
        700: oklch("50.5%", 0.213, 27.518),
        800: oklch("44.4%", 0.177, 26.899),
        900: oklch("39.6%", 0.141, 25.723),
      },
      green: {
        400: oklch("79.2%", 0.209, 151.711),
        500: oklch("72.3%", 0.219, 149.579),
        600: oklch("62.7%", 0.194, 149.214),
        700: oklch("52.7%", 0.154, 150.069),
      },
      blue: {
        400: oklch("70.7%", 0.165, 254.624),
        500: oklch("62.3%", 0.214, 259.815),
        600: oklch("54.6%", 0.245, 262.881),
        700: oklch("48.8%", 0.243, 264.376),
      },
      purple: {
        600: oklch("55.8%", 0.288, 302.321),
        700: oklch("49.6%", 0.265, 301.924),
      },
    },
    extend: {
      fontFamily: {
        sans: [
          "Inter",
          "ui-sans-serif",
          "system-ui",
          "sans-serif",
          '"Apple Color Emoji"',
          '"Segoe UI Emoji"',
          '"Segoe UI Symbol"',
          '"Noto Color Emoji"',
        ],
        mono: ['"Fira Code"', "ui-monospace", "SFMono-Regular", "Menlo", "monospace"],
      },
      zIndex: { 10: "10", 20: "20", 50: "50" },
      // The fade of a layer that is built already shown (the timing of transition-opacity).
      keyframes: { "fade-in": { from: { opacity: "0" } } },
      animation: { "fade-in": "fade-in 150ms cubic-bezier(0.4, 0, 0.2, 1)" },
    },
  },
  plugins: [],
};
