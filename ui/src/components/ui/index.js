// Shared building blocks of the look.
export { default as Button } from "./Button.jsx";
export { default as ErrorBox } from "./ErrorBox.jsx";
export { default as IconButton } from "./IconButton.jsx";
export { default as Modal } from "./Modal.jsx";
export { default as Spinner } from "./Spinner.jsx";
export { default as Switch } from "./Switch.jsx";
