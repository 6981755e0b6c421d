import { createRef } from "react";
import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./Button";

describe("Button", () => {
  it("is a secondary medium button by default that passes other properties on", () => {
    const ref = createRef<HTMLButtonElement>();
    const onClick = vi.fn();
    render(
      <Button ref={ref} onClick={onClick} title="Save the book" className="w-full">
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" });
    expect(button).toHaveClass("btn", "btn-secondary", "btn-md", "w-full");
    expect(button).toHaveAttribute("title", "Save the book");
    expect(ref.current).toBe(button);
    button.click();
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["primary", "sm", "btn-primary", "btn-sm"],
    ["ghost", "lg", "btn-ghost", "btn-lg"],
  ] as const)("takes the %s variant at size %s", (variant, size, variantClass, sizeClass) => {
    render(
      <Button variant={variant} size={size}>
        Go
      </Button>,
    );
    expect(screen.getByRole("button")).toHaveClass(variantClass, sizeClass);
  });

  it.each([
    { loadingText: undefined, text: "Sign in" },
    { loadingText: "Signing in", text: "Signing in" },
    { loadingText: null, text: "" },
  ])("while loading is busy, disabled and shows a spinner with $text", ({ loadingText, text }) => {
    const { container } = render(
      <Button isLoading loadingText={loadingText}>
        Sign in
      </Button>,
    );
    const button = screen.getByRole("button");
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("aria-busy", "true");
    expect(button).toHaveTextContent(text, { normalizeWhitespace: true });
    if (text === "") expect(button.textContent).toBe("");
    const spinner = container.querySelector("[aria-hidden=true]");
    expect(spinner).toHaveStyle({ width: "16px", height: "16px" });
  });

  it("is disabled when asked, without a spinner", () => {
    const { container } = render(<Button disabled>Later</Button>);
    expect(screen.getByRole("button")).toBeDisabled();
    expect(screen.getByRole("button")).not.toHaveAttribute("aria-busy");
    expect(container.querySelector("[aria-hidden=true]")).toBeNull();
  });
});
