import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { LoadingSpinner } from "./LoadingSpinner";

export type ButtonVariant = "primary" | "secondary" | "ghost";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
  /** Shown beside the spinner while loading; the normal content by default, nothing when null. */
  loadingText?: ReactNode;
}

// Written out in full so that the style sheet generator finds every class.
const VARIANT_CLASS: Record<ButtonVariant, string> = {
  primary: "btn-primary",
  secondary: "btn-secondary",
  ghost: "btn-ghost",
};
const SIZE_CLASS: Record<ButtonSize, string> = { sm: "btn-sm", md: "btn-md", lg: "btn-lg" };

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", isLoading = false, loadingText, disabled, className, children, ...rest },
  ref,
) {
  const classes = ["btn", VARIANT_CLASS[variant], SIZE_CLASS[size], className].filter(Boolean).join(" ");
  return (
    <button
      ref={ref}
      className={classes}
      disabled={disabled || isLoading}
      aria-busy={isLoading || undefined}
      {...rest}
    >
      {isLoading ? (
        <>
          <LoadingSpinner size={16} />
          {loadingText === undefined ? children : loadingText}
        </>
      ) : (
        children
      )}
    </button>
  );
});
