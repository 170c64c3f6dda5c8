// A quiet icon button: a grey icon without background that takes a tone under the pointer.
// The label is its tooltip and accessible name.
const TONES = {
  close: "text-zinc-500 hover:text-white",
  remove: "text-zinc-500 hover:bg-red-500/10 hover:text-red-400",
  refresh: "text-zinc-500 hover:bg-blue-500/10 hover:text-blue-400",
  plain: "text-zinc-500 hover:bg-zinc-800 hover:text-white",
};

export default function IconButton({
  icon: Icon,
  label,
  onClick,
  tone = "plain",
  size = "h-4 w-4",
  disabled = false,
  className = "",
  type = "button",
}) {
  return (
    <button
      type={type}
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={`rounded p-1 transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${TONES[tone]} ${className}`}
    >
      <Icon className={size} aria-hidden="true" />
    </button>
  );
}
