// The account row that every signed-in user gets, and its plans.
import { useEffect } from "react";
import { db } from "./db";

export const PLANS = ["free", "pro"] as const;
export type Plan = (typeof PLANS)[number];

export function isValidPlan(value: unknown): value is Plan {
  return (PLANS as readonly unknown[]).includes(value);
}

/** An `accounts` row (dates as the service stores them). */
export interface AccountRow {
  id: string;
  userId: string;
  plan?: unknown;
  createdAt?: string | number;
  updatedAt?: string | number;
  excludeFromAnalytics?: boolean;
}

/** A plan that is not one of ours counts as free. */
export function accountPlan(row: AccountRow | undefined): Plan {
  return isValidPlan(row?.plan) ? row.plan : "free";
}

/**
 * Creates the account row of a user who has none. The user id is unique, so
 * two installations racing here cannot both succeed; the loser only logs.
 */
export async function ensureAccount(userId: string): Promise<void> {
  try {
    const { data } = await db.queryOnce({ accounts: { $: { where: { userId } } } });
    if ((data.accounts ?? []).length > 0) return;
    const now = new Date().toISOString();
    await db.transact(
      db.tx.accounts[db.id()].update({ userId, plan: "free", createdAt: now, updatedAt: now }).link({ user: userId }),
    );
  } catch (error) {
    console.error("Failed to create account:", error);
  }
}

/** Makes sure the signed-in user has an account row, whenever the user changes. */
export function useEnsureAccount(): void {
  const { user } = db.useAuth();
  const userId = user?.id;
  useEffect(() => {
    if (userId) void ensureAccount(userId);
  }, [userId]);
}
