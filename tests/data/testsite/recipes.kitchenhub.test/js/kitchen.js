// The recipe site's own script: a video ad player frame, its ad server's config, and a page-view
// call to its analytics made with the tag library's usual queue.
(function () {
  var player = document.createElement('iframe');
  player.src = 'https://securepubads.g.doubleclick.net/gampad/ads?iu=/42/video&sz=640x360&output=vast';
  player.width = 300; player.height = 250;
  document.getElementById('video-ad-slot').appendChild(player);

  var cfg = new XMLHttpRequest();
  cfg.open('GET', 'https://securepubads.g.doubleclick.net/pagead/ppub_config?ippd=kitchenhub');
  cfg.onload = function () { window.__adConfig = JSON.parse(cfg.responseText || '{}'); };
  cfg.send();

  window.dataLayer = window.dataLayer || [];
  var gtm = document.createElement('script');
  gtm.async = true;
  gtm.src = 'https://www.googletagmanager.com/gtm.js?id=GTM-KH42';
  document.head.appendChild(gtm);
  navigator.sendBeacon('https://api.segment.io/v1/p', '{"name":"recipe"}');
})();
