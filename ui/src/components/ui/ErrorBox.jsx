// A failure shown in a dialog: red text on a faint red ground with a red border.
export default function ErrorBox({ children, className = "" }) {
  return (
    <div
      role="alert"
      className={`break-words rounded border border-red-500/50 bg-red-500/10 p-3 text-sm text-red-400 ${className}`}
    >
      {children}
    </div>
  );
}
