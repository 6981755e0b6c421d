/// <reference types="vite/client" />

declare module "virtual:ovrel-settings" {
  export const productName: string;
  export const productVersion: string;
  export const crashReportDsn: string;
  export const connectivityProbe: string;
  export const makerService: string;
  export const fontService: string;
  export const buildCommit: string;
  export const cloudDatabaseAppId: string;
  export const cloudDatabaseApi: string;
  export const cloudDatabaseSocket: string;
  export const supportEmail: string;
  export const testBuild: boolean;
}

declare module "virtual:third-party-notices" {
  /** The licence notices of everything the build bundles and the executable ships. */
  const notices: string;
  export default notices;
}
