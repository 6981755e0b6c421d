declare module "foliate-js/view.js";
declare module "foliate-js/overlayer.js" {
  export const Overlayer: { underline: unknown };
}
declare module "foliate-js/vendor/zip.js";
declare module "foliate-js/paginator.js";
