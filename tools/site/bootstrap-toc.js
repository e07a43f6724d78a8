/*
 * The "On this page" list of a pkgdown page. pkgdown's script calls
 * Toc.init({$nav, $scope}) with the page's headings; the library it takes
 * this from is fetched at build time from a CDN that this machine does not
 * reach, so tools/site.sh puts this small script in its place. The list it
 * makes has the same shape (nested ul.nav.navbar-nav of a.nav-link, for the
 * top heading level and the one below it), so pkgdown's styles and
 * Bootstrap's scrollspy work on it unchanged.
 */
(function ($) {
  "use strict";

  var used = {};

  function anchorOf(el) {
    if (el.id) return el.id;
    var base = $(el).text().trim().toLowerCase().replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || el.tagName.toLowerCase();
    var id = base;
    for (var k = 1; used[id] || document.getElementById(id); k++) id = base + "-" + k;
    used[id] = true;
    el.id = id;
    return id;
  }

  function item(el) {
    var $el = $(el);
    var $a = $('<a class="nav-link"></a>')
      .attr("href", "#" + anchorOf(el))
      .text($el.data("toc-text") || $el.text().trim());
    return $("<li></li>").append($a);
  }

  function level(el) {
    return parseInt(el.tagName.charAt(1), 10);
  }

  var Toc = {
    init: function (opts) {
      var $nav = opts.$nav, $scope = opts.$scope;
      if (!$nav || !$nav.length || !$scope) return;
      $nav.attr("data-toggle", "toc");
      // The top level is the first one with more than one heading.
      var top = 1;
      for (var i = 1; i <= 6; i++) {
        if ($scope.filter("h" + i).length > 1) { top = i; break; }
      }
      var $list = $('<ul class="nav navbar-nav"></ul>').appendTo($nav);
      var $last = null, $children = null;
      $scope.filter("h" + top + ", h" + (top + 1)).not("[data-toc-skip]").each(function () {
        if (level(this) === top || !$last) {
          $last = item(this).appendTo($list);
          $children = null;
        } else {
          if (!$children) $children = $('<ul class="nav navbar-nav"></ul>').appendTo($last);
          $children.append(item(this));
        }
      });
    }
  };

  window.Toc = Toc;
})(jQuery);
