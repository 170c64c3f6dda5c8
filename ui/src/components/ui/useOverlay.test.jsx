import { describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import Modal from "./Modal.jsx";

// A page with an opener button and two dialogs that can be open at once; the second lies above.
function Page({ onCloseFirst, onCloseSecond }) {
  const [first, setFirst] = useState(false);
  const [second, setSecond] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setFirst(true)}>
        Open
      </button>
      {first && (
        <Modal
          title="First"
          onClose={() => {
            onCloseFirst();
            setFirst(false);
          }}
          footer={<button type="button">Save</button>}
        >
          <input aria-label="Field" />
          <button type="button" onClick={() => setSecond(true)}>
            Open second
          </button>
        </Modal>
      )}
      {second && (
        <Modal
          title="Second"
          onClose={() => {
            onCloseSecond();
            setSecond(false);
          }}
        >
          <button type="button">Choose</button>
        </Modal>
      )}
    </>
  );
}

function setup() {
  const onCloseFirst = vi.fn();
  const onCloseSecond = vi.fn();
  const user = userEvent.setup();
  render(<Page onCloseFirst={onCloseFirst} onCloseSecond={onCloseSecond} />);
  return { user, onCloseFirst, onCloseSecond };
}

describe("overlays and the keyboard", () => {
  it("Escape closes the topmost overlay only, then the next", async () => {
    const { user, onCloseFirst, onCloseSecond } = setup();
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("button", { name: "Open second" }));
    await user.keyboard("{Escape}");
    expect(onCloseSecond).toHaveBeenCalledTimes(1);
    expect(onCloseFirst).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog", { name: "Second" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "First" })).toContainElement(document.activeElement);
    await user.keyboard("{Escape}");
    expect(onCloseFirst).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    // Focus is back on the button that opened the first dialog; Escape now does nothing.
    expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(onCloseFirst).toHaveBeenCalledTimes(1);
  });

  it("focus moves into an opened dialog and Tab keeps it there, both ways", async () => {
    const { user } = setup();
    await user.click(screen.getByRole("button", { name: "Open" }));
    const dialog = screen.getByRole("dialog", { name: "First" });
    expect(dialog).toHaveFocus();
    const inside = [
      screen.getByRole("button", { name: "Close" }),
      screen.getByRole("textbox", { name: "Field" }),
      screen.getByRole("button", { name: "Open second" }),
      screen.getByRole("button", { name: "Save" }),
    ];
    for (const el of [...inside, inside[0]]) {
      await user.tab();
      expect(el).toHaveFocus();
    }
    await user.tab({ shift: true });
    expect(inside[3]).toHaveFocus();
    // Focus put outside by a script comes back into the dialog.
    screen.getByRole("button", { name: "Open" }).focus();
    expect(dialog).toContainElement(document.activeElement);
  });
});
