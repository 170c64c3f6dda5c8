// Text buttons: "primary" (red, the main action) and "secondary" (dark with a border).
const VARIANTS = {
  primary:
    "bg-red-600 text-white hover:bg-red-700 disabled:bg-zinc-700 disabled:opacity-50 disabled:cursor-not-allowed",
  secondary:
    "border border-zinc-700 bg-zinc-800 text-white hover:bg-zinc-700 disabled:opacity-50 disabled:cursor-not-allowed",
};

export default function Button({
  variant = "secondary",
  className = "",
  type = "button",
  children,
  ...rest
}) {
  return (
    <button
      type={type}
      className={`inline-flex items-center justify-center gap-2 rounded px-4 py-2 text-sm font-medium transition-colors ${VARIANTS[variant]} ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}
