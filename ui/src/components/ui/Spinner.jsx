import { Loader2 } from "lucide-react";

// A turning loader. "arc" is the loader icon (its colour follows the text); "ring" is a circle
// with a red lower border. `size` is a Tailwind size class pair such as "h-4 w-4".
export default function Spinner({
  variant = "arc",
  size = "h-4 w-4",
  className = "",
  spinning = true,
  label,
}) {
  const a11y = label ? { role: "status", "aria-label": label } : { "aria-hidden": true };
  if (variant === "ring") {
    return (
      <span
        {...a11y}
        className={`inline-block rounded-full border-b-2 border-red-500 ${
          spinning ? "animate-spin" : ""
        } ${size} ${className}`}
      />
    );
  }
  return <Loader2 {...a11y} className={`${spinning ? "animate-spin" : ""} ${size} ${className}`} />;
}
